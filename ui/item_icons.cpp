/*
 * Loads item icons on one pool thread and hands them to the interface thread in batches. The first
 * call to icon() for a key and size queues a request in the shared state and starts work() if it
 * is not running; until the result comes, a category glyph is returned. work() makes the resolver,
 * renders the images and gives them to post(), which queues a call of deliver() on the
 * application's thread. A generation number travels with each batch, so results asked for before
 * set_source() are dropped. The mutex guards the shared state, while the loader's own tables are
 * used without it.
 */
#include "ui/item_icons.hpp"

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QThreadPool>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>

namespace tarvelle {

struct IconRequest {
    std::string key;
    std::optional<std::string> category;
    int size = ITEM_ICON_SIZE;
};

// Shared by the loader and its worker; `owner` is read and cleared on the interface thread only.
struct IconJobState {
    std::mutex mutex;
    std::uint64_t generation = 0;
    ItemIconLoader::ResolverFactory factory;
    IconResolverPtr resolver;
    // Once this is true, resolver is not null, because work() puts an XRayIconResolver in place of
    // a missing or failed one. Its pass that pops a request relies on that, or the request would
    // be lost.
    bool resolver_made = false;
    std::deque<IconRequest> pending;
    bool running = false;
    // Batches posted to the interface thread and not yet delivered there.
    int in_flight = 0;
    ItemIconLoader* owner = nullptr;
};

namespace {

// The separator keeps key and size apart: without it key "a" at 132 and key "a1" at 32 would both
// give "a132".
QString ready_key(const std::string& key, int size) {
    return QString::fromStdString(key) + QChar(0x1f) + QString::number(size);
}

// The two lists run in parallel: keys[i] belongs to images[i]. The worker fills them with QImage
// because a QPixmap belongs to the interface thread, so deliver() does that conversion.
struct Batch {
    QStringList keys;
    QList<QImage> images;
};

// `counted`: the caller has already added the batch to `in_flight` (so that `busy` never reads
// false between the worker's end and its last delivery).
void post(const std::weak_ptr<IconJobState>& weak, std::uint64_t generation, std::map<int, Batch> batches,
          bool counted = false) {
    QCoreApplication* application = QCoreApplication::instance();
    const auto state = weak.lock();
    if (!state || batches.empty()) {
        return;
    }
    if (application == nullptr) {
        // No delivery will run to lower the count, so it is taken back here; otherwise busy()
        // would stay true.
        if (counted) {
            const std::lock_guard lock(state->mutex);
            --state->in_flight;
        }
        return;
    }
    if (!counted) {
        const std::lock_guard lock(state->mutex);
        ++state->in_flight;
    }
    // The call is bound to the application and not to the loader, because the loader may be gone
    // by then; the weak state and owner tell whether it is.
    QMetaObject::invokeMethod(
        application,
        [weak, generation, batches = std::move(batches)] {
            const auto state = weak.lock();
            if (!state) {
                return;
            }
            {
                const std::lock_guard lock(state->mutex);
                --state->in_flight;
            }
            if (state->owner == nullptr) {
                return;
            }
            for (const auto& [size, batch] : batches) {
                state->owner->deliver(generation, size, batch.keys, batch.images);
            }
        },
        Qt::QueuedConnection);
}

// Works through the requests until none is left; icons go out at least every 50 ms, so the first
// ones show while an atlas of another item is still being decoded.
void work(const std::shared_ptr<IconJobState>& state) {
    using Clock = std::chrono::steady_clock;
    const std::weak_ptr<IconJobState> weak = state;
    std::map<int, Batch> batches;
    std::uint64_t batch_generation = 0;
    auto flushed = Clock::now();
    for (;;) {
        IconRequest request;
        IconResolverPtr resolver;
        ItemIconLoader::ResolverFactory factory;
        std::uint64_t generation = 0;
        {
            const std::lock_guard lock(state->mutex);
            // Images of an earlier source must not go out under the new generation, so they are
            // dropped before batch_generation is overwritten.
            if (state->generation != batch_generation && !batches.empty()) {
                batches.clear();
            }
            if (state->pending.empty() || state->owner == nullptr) {
                if (!batches.empty()) {
                    ++state->in_flight;
                }
                state->running = false;
                break;
            }
            generation = state->generation;
            batch_generation = generation;
            // The first pass for a source only copies the factory and leaves the request queued; a
            // later pass pops it, once a resolver exists.
            if (!state->resolver_made) {
                factory = state->factory;
            } else {
                resolver = state->resolver;
                request = std::move(state->pending.front());
                state->pending.pop_front();
            }
        }
        if (!resolver) {
            // Made outside the lock (a donor search is slow) and kept only if the source is still
            // the one it was made for. A failing factory leaves the glyphs.
            IconResolverPtr made;
            if (factory) {
                try {
                    made = factory();
                } catch (...) {
                    made.reset();
                }
            }
            const std::lock_guard lock(state->mutex);
            if (state->generation == generation) {
                state->resolver = made ? std::move(made) : std::make_shared<XRayIconResolver>();
                state->resolver_made = true;
            }
            continue;
        }
        QImage image;
        try {
            image = resolver->icon_for_key(request.key, request.category, request.size);
        } catch (...) {
            image = category_icon(request.category, request.size);
        }
        Batch& batch = batches[request.size];
        batch.keys.push_back(QString::fromStdString(request.key));
        batch.images.push_back(std::move(image));
        // The clock starts before the resolver is made, so if that takes 300 ms the first icon is
        // posted at once and alone; later ones gather until 50 ms have gone by.
        if (Clock::now() - flushed >= std::chrono::milliseconds(50)) {
            post(weak, generation, std::move(batches));
            batches.clear();
            flushed = Clock::now();
        }
    }
    // With nothing gathered, post() returns before touching the count, which matches the branch
    // above that raised it only for a non-empty map.
    post(weak, batch_generation, std::move(batches), true);
}

}  // namespace

ItemIconLoader::ItemIconLoader(QObject* parent) : QObject(parent), state_(std::make_shared<IconJobState>()) {
    state_->owner = this;
}

ItemIconLoader::~ItemIconLoader() {
    // The worker holds the state through its own shared pointer, so the state outlives the loader.
    // With the queue empty and owner null, the worker stops at its next pass and posts nothing
    // more.
    const std::lock_guard lock(state_->mutex);
    state_->owner = nullptr;
    state_->pending.clear();
    ++state_->generation;
}

void ItemIconLoader::set_source(ResolverFactory factory) {
    ++generation_;
    ready_.clear();
    requested_.clear();
    const std::lock_guard lock(state_->mutex);
    state_->generation = generation_;
    state_->factory = std::move(factory);
    state_->resolver.reset();
    state_->resolver_made = false;
    state_->pending.clear();
}

QIcon ItemIconLoader::icon(const std::string& key, const std::optional<std::string>& category, int size,
                           bool first) {
    const QString id = ready_key(key, size);
    if (const auto found = ready_.constFind(id); found != ready_.constEnd()) {
        return *found;
    }
    if (!requested_.contains(id)) {
        requested_.insert(id);
        bool start = false;
        {
            const std::lock_guard lock(state_->mutex);
            IconRequest request{.key = key, .category = category, .size = size};
            // Going to the front also reverses such requests among themselves: asking for A and
            // then B this way loads B first. A key and size already requested is not queued again,
            // so a later call does not move it forward.
            if (first) {
                state_->pending.push_front(std::move(request));
            } else {
                state_->pending.push_back(std::move(request));
            }
            start = !state_->running;
            state_->running = true;
        }
        if (start) {
            QThreadPool::globalInstance()->start([state = state_] { work(state); });
        }
    }
    const QString glyph_id =
        QString::fromStdString(category.value_or(std::string())) + QChar(0x1f) + QString::number(size);
    auto glyph = glyphs_.find(glyph_id);
    if (glyph == glyphs_.end()) {
        glyph = glyphs_.insert(glyph_id, QIcon(QPixmap::fromImage(category_icon(category, size))));
    }
    return *glyph;
}

bool ItemIconLoader::is_ready(const std::string& key, int size) const {
    return ready_.contains(ready_key(key, size));
}

bool ItemIconLoader::busy() const {
    const std::lock_guard lock(state_->mutex);
    return state_->running || state_->in_flight > 0;
}

void ItemIconLoader::deliver(std::uint64_t generation, int size, const QStringList& keys,
                             const QList<QImage>& images) {
    if (generation != generation_) {
        return;
    }
    for (qsizetype i = 0; i < keys.size() && i < images.size(); ++i) {
        ready_.insert(ready_key(keys[i].toStdString(), size), QIcon(QPixmap::fromImage(images[i])));
    }
    // Sent after the table is filled, so a handler that calls icon() again gets the finished
    // icons.
    Q_EMIT icons_ready(size, keys);
}

}  // namespace tarvelle
