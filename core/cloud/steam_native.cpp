/*
 * Works with Steam's remote storage inside the process, through function pointers taken from a
 * libsteam_api loaded at run time. The constructor finds the library and fills the Api table,
 * start() initialises the client, and connect() fetches the storage pointer. Listing, reading,
 * writing and syncing obtain that pointer from storage(), which throws while there is no
 * connection. close() drops the session state but keeps the library, so the same object can be
 * started again. wait_persisted() has no call of its own in Steam and polls with sync() and
 * list_files().
 */
#include "core/cloud/steam_native.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/base/dynamic_library.hpp"
#include "core/base/runtime.hpp"
#include "core/base/utf8.hpp"
#include "core/platform/search_context.hpp"
#include "core/platform/steam_api_location.hpp"

namespace tarvelle {

namespace fs = std::filesystem;

namespace {

// Valve's flat interface: plain C functions; "storage" is the ISteamRemoteStorage pointer.
extern "C" {
using InitFlatFn = std::int32_t (*)(char* error_buffer_1024);
using InitFn = bool (*)();
using VoidFn = void (*)();
using AccessorFn = void* (*)();
using FileCountFn = std::int32_t (*)(void* storage);
using FileNameAndSizeFn = const char* (*)(void* storage, int index, std::int32_t* size);
using FileTimestampFn = std::int64_t (*)(void* storage, const char* name);
using FileFlagFn = bool (*)(void* storage, const char* name);
using FileSizeFn = std::int32_t (*)(void* storage, const char* name);
using FileReadFn = std::int32_t (*)(void* storage, const char* name, void* buffer, std::int32_t length);
using FileWriteFn = bool (*)(void* storage, const char* name, const void* data, std::int32_t length);
}

// Tried in this order, so the highest of these versions that the library exports is used.
constexpr std::array<const char*, 7> ACCESSORS = {
    "SteamAPI_SteamRemoteStorage_v020", "SteamAPI_SteamRemoteStorage_v019",
    "SteamAPI_SteamRemoteStorage_v018", "SteamAPI_SteamRemoteStorage_v017",
    "SteamAPI_SteamRemoteStorage_v016", "SteamAPI_SteamRemoteStorage_v015",
    "SteamAPI_SteamRemoteStorage_v014",
};
// The init function is given no length, so the buffer must have the full size that its parameter
// name states.
constexpr std::size_t INIT_ERROR_BUFFER = 1024;

template <typename Fn>
Fn optional_function(const DynamicLibrary& library, const char* name) {
    // A null pointer is the sign for "not exported": required_function turns it into an exception,
    // first_accessor goes on to the next name.
    return reinterpret_cast<Fn>(library.symbol(name));
}

template <typename Fn>
Fn required_function(const DynamicLibrary& library, const char* name) {
    if (auto function = optional_function<Fn>(library, name)) {
        return function;
    }
    throw SteamCloudError(std::string("libsteam_api не экспортирует ") + name);
}

// Only a path with a directory: a bare name would go through the system's library search, and
// this library runs inside the editor.
fs::path library_to_load(const std::optional<fs::path>& given, const SteamNativeOptions& options) {
    // A path given by the caller is final: when it is unusable the call throws and no search is
    // made.
    std::optional<fs::path> path;
    if (given) {
        path = expand_user(*given);
    } else {
        path = locate_libsteam_api(options.context, options.bundle_root);
    }
    if (!path || !path->has_parent_path() || !is_regular_file_quietly(*path)) {
        throw SteamNativeUnavailableError("libsteam_api не найдена");
    }
    return fs::absolute(*path);
}

std::string too_large(std::string_view operation) {
    return std::string(operation) + ": файл слишком большой (>" + std::to_string(MAX_FILE_BYTES) + " bytes)";
}

}  // namespace

// The table of library functions, filled once. Members are initialised in the order of
// declaration, and the initialiser of init reads init_flat, so init_flat must stay declared ahead
// of it. After construction exactly one of the two is set.
struct SteamNativeWorker::Api {
    InitFlatFn init_flat;
    InitFn init;
    VoidFn shutdown;
    VoidFn run_callbacks;
    AccessorFn storage;
    FileCountFn file_count;
    FileNameAndSizeFn file_name_and_size;
    FileTimestampFn file_timestamp;
    FileFlagFn file_exists;
    FileFlagFn file_persisted;
    FileSizeFn file_size;
    FileReadFn file_read;
    FileWriteFn file_write;

    // A missing required function throws here, so an unsuitable library fails while the worker is
    // being built and not in the middle of a transaction.
    explicit Api(const DynamicLibrary& library)
        : init_flat(optional_function<InitFlatFn>(library, "SteamAPI_InitFlat")),
          init(init_flat != nullptr ? nullptr : required_function<InitFn>(library, "SteamAPI_Init")),
          shutdown(required_function<VoidFn>(library, "SteamAPI_Shutdown")),
          run_callbacks(required_function<VoidFn>(library, "SteamAPI_RunCallbacks")),
          storage(first_accessor(library)),
          file_count(required_function<FileCountFn>(library, "SteamAPI_ISteamRemoteStorage_GetFileCount")),
          file_name_and_size(required_function<FileNameAndSizeFn>(
              library, "SteamAPI_ISteamRemoteStorage_GetFileNameAndSize")),
          file_timestamp(
              required_function<FileTimestampFn>(library, "SteamAPI_ISteamRemoteStorage_GetFileTimestamp")),
          file_exists(required_function<FileFlagFn>(library, "SteamAPI_ISteamRemoteStorage_FileExists")),
          file_persisted(
              required_function<FileFlagFn>(library, "SteamAPI_ISteamRemoteStorage_FilePersisted")),
          file_size(required_function<FileSizeFn>(library, "SteamAPI_ISteamRemoteStorage_GetFileSize")),
          file_read(required_function<FileReadFn>(library, "SteamAPI_ISteamRemoteStorage_FileRead")),
          file_write(required_function<FileWriteFn>(library, "SteamAPI_ISteamRemoteStorage_FileWrite")) {}

    static AccessorFn first_accessor(const DynamicLibrary& library) {
        for (const char* name : ACCESSORS) {
            if (auto accessor = optional_function<AccessorFn>(library, name)) {
                return accessor;
            }
        }
        throw SteamNativeUnavailableError("libsteam_api не экспортирует ISteamRemoteStorage accessor");
    }
};

SteamNativeWorker::SteamNativeWorker(const std::optional<fs::path>& library, SteamNativeOptions options)
    : library_path_(library_to_load(library, options)), options_(std::move(options)) {
    try {
        library_ = DynamicLibrary::open(library_path_);
    } catch (const std::exception& error) {
        throw SteamNativeUnavailableError(std::string("Не удалось загрузить libsteam_api: ") + error.what());
    }
    // The table holds plain pointers into the library's code, so library_ has to stay loaded for
    // as long as api_ is used.
    api_ = std::make_unique<Api>(*library_);
}

// The library stays loaded while the worker lives; the Steam client session does not.
SteamNativeWorker::~SteamNativeWorker() {
    close();
}

void SteamNativeWorker::start() {
    // A repeated call returns at once, so Steam is not initialised twice in one session.
    if (initialised_) {
        return;
    }
    // The flat variant is preferred where it exists, since it explains a failure in the buffer;
    // the older one only returns false. Zero means success.
    if (api_->init_flat != nullptr) {
        std::array<char, INIT_ERROR_BUFFER> buffer{};
        const std::int32_t result = api_->init_flat(buffer.data());
        if (result != 0) {
            // strnlen stops at the end of the buffer even if the message fills it without a
            // terminator.
            const std::string_view text(buffer.data(), strnlen(buffer.data(), buffer.size()));
            throw SteamNativeUnavailableError("SteamAPI_InitFlat rc=" + std::to_string(result) + ": " +
                                              utf8_replaced(text));
        }
    } else if (!api_->init()) {
        throw SteamNativeUnavailableError("SteamAPI_Init вернул false (клиент Steam не запущен?)");
    }
    // Set only after success, so close() does not shut down a client that never started.
    initialised_ = true;
}

void SteamNativeWorker::connect(std::int64_t app_id) {
    if (!initialised_) {
        start();
    }
    // The running Steam session belongs to one app, so another id can't be served. A refused id
    // leaves the session started, and close() still has to end it.
    if (app_id != APP_ID) {
        throw SteamCloudError("Нативный worker инициализирован для app_id=" + std::to_string(APP_ID) +
                              ", запрошен " + std::to_string(app_id));
    }
    void* storage = api_->storage();
    if (storage == nullptr) {
        throw SteamCloudError("ISteamRemoteStorage недоступен");
    }
    // Assigned after the checks, because a non-null storage_ is what marks the worker as
    // connected.
    storage_ = storage;
    app_id_ = app_id;
}

void SteamNativeWorker::close() noexcept {
    if (initialised_) {
        try {
            api_->shutdown();
        } catch (...) {  // a failing shutdown still ends this session
        }
    }
    // Reset even when shutdown threw or nothing was started. The storage pointer belongs to the
    // ended session, so the next one has to go through connect() again.
    initialised_ = false;
    storage_ = nullptr;
    app_id_.reset();
}

void* SteamNativeWorker::storage() const {
    if (storage_ == nullptr) {
        throw SteamCloudError("Steam Cloud не подключён (native)");
    }
    return storage_;
}

void SteamNativeWorker::pump() noexcept {
    try {
        api_->run_callbacks();
    } catch (...) {  // callbacks only move Steam's own work along
    }
}

std::vector<CloudFile> SteamNativeWorker::list_files() {
    void* storage = this->storage();
    pump();
    std::vector<CloudFile> files;
    const std::int32_t count = api_->file_count(storage);
    for (std::int32_t index = 0; index < count; ++index) {
        std::int32_t size = 0;
        const char* raw = api_->file_name_and_size(storage, index, &size);
        if (raw == nullptr) {
            continue;
        }
        // Steam's own bytes for its questions (the pointer lasts only until the next call).
        const std::string steam_name(raw);
        // Decoded for the filter and the caller. With invalid UTF-8 it differs from the name Steam
        // knows, which is why the calls below pass steam_name.
        std::string name = utf8_replaced(steam_name);
        if (!is_cloud_save_name(name)) {
            continue;
        }
        const std::int64_t timestamp = api_->file_timestamp(storage, steam_name.c_str());
        const bool persisted = api_->file_persisted(storage, steam_name.c_str());
        const bool exists = api_->file_exists(storage, steam_name.c_str());
        files.push_back({.name = std::move(name),
                         .size = size,
                         .timestamp = timestamp,
                         .is_persisted = persisted,
                         .exists = exists});
    }
    // Newest first; files with equal timestamps keep the order in which Steam listed them.
    std::stable_sort(files.begin(), files.end(),
                     [](const CloudFile& a, const CloudFile& b) { return a.timestamp > b.timestamp; });
    return files;
}

Bytes SteamNativeWorker::read_file(const std::string& filename) {
    void* storage = this->storage();
    pump();
    if (!api_->file_exists(storage, filename.c_str())) {
        throw SteamCloudError("ReadFile: файл отсутствует в облаке: " + filename);
    }
    const std::int32_t size = api_->file_size(storage, filename.c_str());
    // Has to come before the cast below: -1 as an unsigned 64-bit number would be huge and be
    // reported as a file that is too large. Both tests run before the buffer is allocated.
    if (size < 0) {
        throw SteamCloudError("ReadFile: некорректный размер");
    }
    if (static_cast<std::uint64_t>(size) > MAX_FILE_BYTES) {
        throw SteamCloudError(too_large("ReadFile"));
    }
    Bytes data(static_cast<std::size_t>(size));
    const std::int32_t count = api_->file_read(storage, filename.c_str(), data.data(), size);
    // A partial read is an error and is not returned as a shorter file; a negative count is caught
    // by the same comparison.
    if (count != size) {
        throw SteamCloudError("ReadFile: прочитано " + std::to_string(count) + " из " + std::to_string(size) +
                              " байт");
    }
    return data;
}

void SteamNativeWorker::write_file(const std::string& filename, ByteView data) {
    void* storage = this->storage();
    // The limit also keeps the cast to a signed 32-bit length exact: 67108864 is far below
    // 2147483647.
    if (data.size() > MAX_FILE_BYTES) {
        throw SteamCloudError(too_large("WriteFile"));
    }
    // FileWrite copies from a const buffer before it returns: the caller's bytes need no copy of ours.
    if (!api_->file_write(storage, filename.c_str(), data.data(), static_cast<std::int32_t>(data.size()))) {
        throw SteamCloudError("WriteFile: Steam отклонил запись " + filename);
    }
    pump();
}

// Sends no request of its own: it only runs Steam's callbacks. storage() is called just for its
// check, so that syncing without a connection throws.
void SteamNativeWorker::sync() {
    (void)storage();
    pump();
}

bool SteamNativeWorker::wait_persisted(const std::string& filename, std::uint64_t expected_size,
                                       double timeout) {
    using Clock = std::chrono::steady_clock;
    // A steady clock keeps the wait independent of changes to the system time. A negative timeout
    // counts as 0; the loop below then does not run and the result is false without a look at the
    // cloud.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::max(timeout, 0.0)));
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::max(options_.poll_interval, 0.0)));
    // A failure in sync() or list_files() is not caught here: it ends the wait as an exception,
    // which upload_cloud turns into an uncertain receipt.
    while (Clock::now() < deadline) {
        sync();
        for (const auto& file : list_files()) {
            // A persisted entry of another size may still describe the earlier content, so it does
            // not count. list_files() returns only names that is_cloud_save_name accepts, so the
            // wait for any other name runs to the timeout.
            if (file.name == filename && file.size >= 0 &&
                static_cast<std::uint64_t>(file.size) == expected_size && file.is_persisted) {
                return true;
            }
        }
        // Does not sleep past the deadline: with 0.3 s left and an interval of 1 s it sleeps 0.3
        // s. The inner max gives 0 when the listing itself ran beyond the deadline.
        std::this_thread::sleep_for(std::min(interval, std::max(deadline - Clock::now(), Clock::duration{})));
    }
    return false;
}

}  // namespace tarvelle
