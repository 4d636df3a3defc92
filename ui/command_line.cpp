/*
 * Scans the list from left to right and returns the first argument that can be a path, without
 * checking that such a file exists.
 */
#include "ui/command_line.hpp"

namespace tarvelle {

std::optional<QString> save_argument(const QStringList& arguments) {
    bool options_ended = false;
    for (qsizetype index = 1; index < arguments.size(); ++index) {
        const QString& argument = arguments[index];
        if (!options_ended && argument == QLatin1String("--")) {
            options_ended = true;
        } else if (!options_ended && argument == QLatin1String("--lang")) {
            // A trailing --lang just ends the loop.
            ++index;  // its value is a language, not a save
        } else if (options_ended || !argument.startsWith(QLatin1Char('-'))) {
            return argument;
        }
    }
    return std::nullopt;
}

}  // namespace tarvelle
