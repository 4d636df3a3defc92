/* A stand-in for Valve's libsteam_api: the flat functions the native worker binds, over a directory
 * that plays the remote storage: the directory "storage" beside the library, in which a remote file
 * "a/b.sav" is the file storage/a/b.sav, its timestamp the file's modification time, listed in name
 * order.
 *
 * Tests copy the library into a directory of their own as libsteam_api.so. Beside it, the file
 * fake_steam_api.conf (optional, one "key=value" a line, read at every call) sets:
 *   never_persist=1   every file is reported as not persisted
 *   reject_writes=1   FileWrite returns false and stores nothing
 *   corrupt_writes=1  FileWrite stores other bytes than it was given (same length)
 *   short_read=1      FileRead returns one byte less than asked
 * and the library appends one line per call to calls.log beside it (the initialisation also notes
 * the SteamAppId and SteamGameId it saw).
 *
 * Variants, by compile definition: FAKE_STEAM_NO_INIT_FLAT (only SteamAPI_Init), FAKE_STEAM_INIT_FAILS
 * (InitFlat returns 2 with "no client", Init returns false), FAKE_STEAM_NO_ACCESSOR (no
 * SteamAPI_SteamRemoteStorage_v0xx), FAKE_STEAM_ONLY_V016 (only the v016 accessor),
 * FAKE_STEAM_NO_FILE_WRITE (no SteamAPI_ISteamRemoteStorage_FileWrite). */

#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#define EXPORT __attribute__((visibility("default")))
#define MAX_FILES 256

struct config {
    char storage[PATH_MAX];
    bool never_persist;
    bool reject_writes;
    bool corrupt_writes;
    bool short_read;
};

static int storage_token; /* its address is the remote-storage handle */
static char listed[MAX_FILES][PATH_MAX];
static int listed_count;

static void library_dir(char* out) {
    Dl_info info;
    out[0] = '\0';
    if (dladdr(&storage_token, &info) != 0 && info.dli_fname != NULL) {
        snprintf(out, PATH_MAX, "%s", info.dli_fname);
        char* slash = strrchr(out, '/');
        if (slash != NULL) {
            *slash = '\0';
        }
    }
}

static struct config load_config(void) {
    struct config cfg = {0};
    char dir[PATH_MAX];
    char path[PATH_MAX + 32];
    library_dir(dir);
    snprintf(cfg.storage, sizeof cfg.storage, "%s/storage", dir);
    snprintf(path, sizeof path, "%s/fake_steam_api.conf", dir);
    FILE* file = fopen(path, "r");
    if (file == NULL) {
        return cfg;
    }
    char line[PATH_MAX + 32];
    while (fgets(line, sizeof line, file) != NULL) {
        line[strcspn(line, "\r\n")] = '\0';
        cfg.never_persist |= strcmp(line, "never_persist=1") == 0;
        cfg.reject_writes |= strcmp(line, "reject_writes=1") == 0;
        cfg.corrupt_writes |= strcmp(line, "corrupt_writes=1") == 0;
        cfg.short_read |= strcmp(line, "short_read=1") == 0;
    }
    fclose(file);
    return cfg;
}

static void note(const char* call, const char* detail) {
    char dir[PATH_MAX];
    char path[PATH_MAX + 16];
    library_dir(dir);
    snprintf(path, sizeof path, "%s/calls.log", dir);
    FILE* file = fopen(path, "a");
    if (file != NULL) {
        fprintf(file, detail != NULL ? "%s %s\n" : "%s\n", call, detail);
        fclose(file);
    }
}

static void remote_path(const struct config* cfg, const char* name, char* out) {
    snprintf(out, PATH_MAX, "%s/%s", cfg->storage, name);
}

static bool remote_stat(const char* name, struct stat* st) {
    if (name == NULL) {
        return false;
    }
    struct config cfg = load_config();
    char path[PATH_MAX];
    remote_path(&cfg, name, path);
    return stat(path, st) == 0 && S_ISREG(st->st_mode);
}

static void env_detail(char* out, size_t size) {
    const char* app = getenv("SteamAppId");
    const char* game = getenv("SteamGameId");
    snprintf(out, size, "SteamAppId=%s SteamGameId=%s", app != NULL ? app : "(unset)",
             game != NULL ? game : "(unset)");
}

#ifndef FAKE_STEAM_NO_INIT_FLAT
EXPORT int32_t SteamAPI_InitFlat(char* error_buffer_1024) {
    char detail[256];
    env_detail(detail, sizeof detail);
    note("SteamAPI_InitFlat", detail);
#ifdef FAKE_STEAM_INIT_FAILS
    snprintf(error_buffer_1024, 1024, "no client");
    return 2;
#else
    (void)error_buffer_1024;
    return 0;
#endif
}
#endif

EXPORT bool SteamAPI_Init(void) {
    char detail[256];
    env_detail(detail, sizeof detail);
    note("SteamAPI_Init", detail);
#ifdef FAKE_STEAM_INIT_FAILS
    return false;
#else
    return true;
#endif
}

EXPORT void SteamAPI_Shutdown(void) {
    note("SteamAPI_Shutdown", NULL);
}

EXPORT void SteamAPI_RunCallbacks(void) {
    note("SteamAPI_RunCallbacks", NULL);
}

#define ACCESSOR(version)                                      \
    EXPORT void* SteamAPI_SteamRemoteStorage_##version(void) { \
        note("SteamAPI_SteamRemoteStorage_" #version, NULL);   \
        return &storage_token;                                 \
    }
#if defined(FAKE_STEAM_ONLY_V016)
ACCESSOR(v016)
#elif !defined(FAKE_STEAM_NO_ACCESSOR)
ACCESSOR(v020)
ACCESSOR(v019)
ACCESSOR(v018)
ACCESSOR(v017)
ACCESSOR(v016)
ACCESSOR(v015)
ACCESSOR(v014)
#endif

static int compare_names(const void* a, const void* b) {
    return strcmp((const char*)a, (const char*)b);
}

/* Every regular file below `dir`, as names relative to the storage root. */
static void collect(const char* root, const char* relative) {
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s%s%s", root, *relative ? "/" : "", relative);
    DIR* dir = opendir(path);
    if (dir == NULL) {
        return;
    }
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL && listed_count < MAX_FILES) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        char child[PATH_MAX];
        char full[PATH_MAX * 2];
        snprintf(child, sizeof child, "%s%s%s", relative, *relative ? "/" : "", entry->d_name);
        snprintf(full, sizeof full, "%s/%s", root, child);
        struct stat st;
        if (stat(full, &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            collect(root, child);
        } else if (S_ISREG(st.st_mode)) {
            snprintf(listed[listed_count++], PATH_MAX, "%s", child);
        }
    }
    closedir(dir);
}

EXPORT int32_t SteamAPI_ISteamRemoteStorage_GetFileCount(void* storage) {
    (void)storage;
    note("GetFileCount", NULL);
    struct config cfg = load_config();
    listed_count = 0;
    collect(cfg.storage, "");
    qsort(listed, (size_t)listed_count, sizeof listed[0], compare_names);
    return listed_count;
}

EXPORT const char* SteamAPI_ISteamRemoteStorage_GetFileNameAndSize(void* storage, int index, int32_t* size) {
    (void)storage;
    note("GetFileNameAndSize", NULL);
    struct stat st;
    if (index < 0 || index >= listed_count || !remote_stat(listed[index], &st)) {
        *size = 0;
        return NULL;
    }
    *size = (int32_t)st.st_size;
    return listed[index];
}

EXPORT int64_t SteamAPI_ISteamRemoteStorage_GetFileTimestamp(void* storage, const char* name) {
    (void)storage;
    note("GetFileTimestamp", name);
    struct stat st;
    return remote_stat(name, &st) ? (int64_t)st.st_mtime : 0;
}

EXPORT bool SteamAPI_ISteamRemoteStorage_FileExists(void* storage, const char* name) {
    (void)storage;
    note("FileExists", name);
    struct stat st;
    return remote_stat(name, &st);
}

EXPORT bool SteamAPI_ISteamRemoteStorage_FilePersisted(void* storage, const char* name) {
    (void)storage;
    note("FilePersisted", name);
    struct stat st;
    return remote_stat(name, &st) && !load_config().never_persist;
}

EXPORT int32_t SteamAPI_ISteamRemoteStorage_GetFileSize(void* storage, const char* name) {
    (void)storage;
    note("GetFileSize", name);
    struct stat st;
    return remote_stat(name, &st) ? (int32_t)st.st_size : 0;
}

EXPORT int32_t SteamAPI_ISteamRemoteStorage_FileRead(void* storage, const char* name, void* buffer,
                                                     int32_t length) {
    (void)storage;
    note("FileRead", name);
    struct config cfg = load_config();
    char path[PATH_MAX];
    remote_path(&cfg, name, path);
    FILE* file = fopen(path, "rb");
    if (file == NULL || length < 0) {
        if (file != NULL) {
            fclose(file);
        }
        return 0;
    }
    int32_t count = (int32_t)fread(buffer, 1, (size_t)length, file);
    fclose(file);
    return cfg.short_read && count > 0 ? count - 1 : count;
}

#ifndef FAKE_STEAM_NO_FILE_WRITE
static void make_parents(char* path) {
    for (char* slash = strchr(path + 1, '/'); slash != NULL; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        mkdir(path, 0700);
        *slash = '/';
    }
}

EXPORT bool SteamAPI_ISteamRemoteStorage_FileWrite(void* storage, const char* name, const void* data,
                                                   int32_t length) {
    (void)storage;
    note("FileWrite", name);
    struct config cfg = load_config();
    if (cfg.reject_writes || length < 0) {
        return false;
    }
    char path[PATH_MAX];
    remote_path(&cfg, name, path);
    make_parents(path);
    FILE* file = fopen(path, "wb");
    if (file == NULL) {
        return false;
    }
    bool written = true;
    if (cfg.corrupt_writes) {
        const unsigned char* bytes = data;
        for (int32_t i = 0; i < length && written; ++i) {
            written = fputc(bytes[i] ^ 0xFF, file) != EOF;
        }
    } else {
        written = fwrite(data, 1, (size_t)length, file) == (size_t)length;
    }
    return fclose(file) == 0 && written;
}
#endif
