#pragma once
// Item icons for the interface thread without its waiting: an icon that is not ready yet is shown
// as its category glyph, and the resolver's work (donor search, atlas decoding, cropping, scaling)
// runs on one worker; finished icons arrive in batches through `icons_ready`.

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/xray_assets.hpp"

namespace tarvelle {

struct IconJobState;

class ItemIconLoader : public QObject {
    Q_OBJECT
  public:
    // Run on the worker, once, before the first icon of a source.
    using ResolverFactory = std::function<IconResolverPtr()>;

    explicit ItemIconLoader(QObject* parent = nullptr);
    ~ItemIconLoader() override;

    // Forgets every icon and every request of the previous source.
    void set_source(ResolverFactory factory);

    // The finished icon, else the glyph at once and the icon later. `size` in pixels.
    // `first`: asked for before the requests already waiting (the rows on screen).
    [[nodiscard]] QIcon icon(const std::string& key, const std::optional<std::string>& category, int size,
                             bool first = false);
    // Whether the icon of this key and size has arrived.
    [[nodiscard]] bool is_ready(const std::string& key, int size) const;
    // Whether requests are still being worked on.
    [[nodiscard]] bool busy() const;

    // The worker's results, on the interface thread; those of an earlier source are dropped.
    void deliver(std::uint64_t generation, int size, const QStringList& keys, const QList<QImage>& images);

  Q_SIGNALS:
    // Icons of these keys at this size have arrived.
    void icons_ready(int size, const QStringList& keys);

  private:
    std::shared_ptr<IconJobState> state_;
    std::uint64_t generation_ = 0;
    QHash<QString, QIcon> ready_;
    QSet<QString> requested_;
    QHash<QString, QIcon> glyphs_;
};

}  // namespace tarvelle
