#pragma once
// The failure family. Every failure carries one message; `type_name()` is the name shown to users
// in "{type}: {message}" texts, so it must stay stable.

#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvelle {

class NamedFailure {
  public:
    virtual ~NamedFailure() = default;
    [[nodiscard]] virtual std::string_view type_name() const noexcept = 0;
};

#define TARVELLE_DEFINE_FAILURE(Name, Base)                                                  \
    class Name : public Base {                                                               \
      public:                                                                                \
        using Base::Base;                                                                    \
        [[nodiscard]] std::string_view type_name() const noexcept override { return #Name; } \
    }

// Roots that tie our names to the standard exception kinds.
class RuntimeFailure : public std::runtime_error, public NamedFailure {
  public:
    using std::runtime_error::runtime_error;
};
class InvalidArgumentFailure : public std::invalid_argument, public NamedFailure {
  public:
    using std::invalid_argument::invalid_argument;
};
class OutOfRangeFailure : public std::out_of_range, public NamedFailure {
  public:
    using std::out_of_range::out_of_range;
};

TARVELLE_DEFINE_FAILURE(SaveError, RuntimeFailure);
TARVELLE_DEFINE_FAILURE(XRayError, SaveError);
TARVELLE_DEFINE_FAILURE(XRaySaveError, XRayError);
TARVELLE_DEFINE_FAILURE(XRayRelationError, XRayError);

TARVELLE_DEFINE_FAILURE(CodecError, RuntimeFailure);
TARVELLE_DEFINE_FAILURE(KrakenBlocksError, InvalidArgumentFailure);
TARVELLE_DEFINE_FAILURE(CloudTransactionError, RuntimeFailure);
TARVELLE_DEFINE_FAILURE(SteamCloudError, RuntimeFailure);

// A shared library that could not be opened or lacks a symbol.
TARVELLE_DEFINE_FAILURE(LibraryLoadError, RuntimeFailure);

// Invalid record at construction (English messages) and failed lookups.
TARVELLE_DEFINE_FAILURE(ValueError, InvalidArgumentFailure);
TARVELLE_DEFINE_FAILURE(LookupError, OutOfRangeFailure);

// Throws `Failure` with `message`; as a reader's failure: `ByteReader(data, label, &raise<SaveError>)`.
template <typename Failure>
[[noreturn]] void raise(std::string_view message) {
    throw Failure(std::string(message));
}

// The X-Ray failures with the prefixes their messages carry.
[[noreturn, gnu::cold]] void fail_xray(std::string_view detail);            // XRayError, "X-Ray: "
[[noreturn, gnu::cold]] void fail_xray_save(std::string_view detail);       // XRaySaveError, "X-Ray save: "
[[noreturn, gnu::cold]] void fail_xray_relations(std::string_view detail);  // "X-Ray relation registry: "

// The type name of any exception: ours report their own, standard ones a fixed name.
[[nodiscard]] std::string type_name_of(const std::exception& error);

// The message of any failure as one line, without the lead-ins other libraries put in front of their
// own ("filesystem error: ", "[json.exception.parse_error.101] "), and never empty or the name of a
// C++ type.
[[nodiscard]] std::string failure_message(const std::exception& error);

// "{type name}: {failure message}".
[[nodiscard]] std::string describe(const std::exception& error);

}  // namespace tarvelle
