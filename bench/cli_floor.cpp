// The floor under `tarvelle-cli inspect` and `edit` as whole processes: only what no editor can
// skip. It reads the file, digests it beside decoding it, and for an edit writes an output of the
// size an edit produces and a backup of the file, each flushed to disk. An edited X-Ray save is a
// literal-only stream of its payload, some times the size of the file it came from.
//
//   cli_floor s2|xray inspect FILE
//   cli_floor s2|xray edit FILE OUTPUT BACKUP

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "core/base/byte_reader.hpp"
#include "core/base/bytes.hpp"
#include "core/base/digest.hpp"
#include "core/codecs/kraken_decoder.hpp"
#include "core/codecs/lzo1x.hpp"
#include "core/stalker2/save_container.hpp"

namespace {

using tarvelle::Bytes;
using tarvelle::ByteView;

Bytes read_all(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error(std::string("cannot open ") + path);
    }
    const off_t size = lseek(fd, 0, SEEK_END);
    Bytes data(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t got = pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (got <= 0) {
            close(fd);
            throw std::runtime_error("short read");
        }
        done += static_cast<std::size_t>(got);
    }
    close(fd);
    return data;
}

void write_synced(const char* path, ByteView data) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error(std::string("cannot create ") + path);
    }
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t put = write(fd, data.data() + done, data.size() - done);
        if (put <= 0) {
            close(fd);
            throw std::runtime_error("short write");
        }
        done += static_cast<std::size_t>(put);
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        throw std::runtime_error("fsync failed");
    }
}

Bytes decode(const std::string& family, ByteView file) {
    if (family == "s2") {
        const auto size = tarvelle::load_le<std::uint32_t>(file, 0);
        const ByteView stream =
            file.subspan(tarvelle::SAVE_HEADER_SIZE,
                         file.size() - tarvelle::SAVE_HEADER_SIZE - tarvelle::SAVE_TRAILER_SIZE);
        return tarvelle::load_decoder()->decompress(stream, size);
    }
    const auto size = tarvelle::load_le<std::uint32_t>(file, 8);
    return tarvelle::lzo1x_decompress(file.subspan(12), size);
}

// What an edit writes: a S.T.A.L.K.E.R. 2 save keeps its size, an X-Ray one is re-encoded.
Bytes output_of(const std::string& family, ByteView file, ByteView payload) {
    Bytes out(file.begin(), file.begin() + (family == "s2" ? file.size() : 12));
    if (family != "s2") {
        tarvelle::lzo1x_compress_append(payload, out);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: cli_floor s2|xray inspect FILE | edit FILE OUTPUT BACKUP\n");
        return 2;
    }
    try {
        const std::string family = argv[1];
        const std::string command = argv[2];
        const Bytes file = read_all(argv[3]);
        tarvelle::BackgroundSha256 digest(file);
        const Bytes decoded = decode(family, file);
        const std::string sha256 = digest.get();
        if (command == "edit" && argc == 6) {
            write_synced(argv[5], file);
            write_synced(argv[4], output_of(family, file, decoded));
        }
        std::printf("%s %zu\n", sha256.c_str(), decoded.size());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cli_floor: %s\n", error.what());
        return 1;
    }
}
