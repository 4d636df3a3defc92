#pragma once
// What the desktop program takes from its command line once Qt has taken its own options.

#include <QStringList>
#include <optional>

namespace tarvelle {

// The save to open at start: the first argument after the program that is neither an option nor the
// value of `--lang`; after "--" every argument counts as a path.
[[nodiscard]] std::optional<QString> save_argument(const QStringList& arguments);

}  // namespace tarvelle
