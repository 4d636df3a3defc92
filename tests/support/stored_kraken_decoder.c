/* A stand-in for the outside Kraken decoder: it exports the ooz C ABI but understands only stored
 * blocks (header CC 06 followed by up to 256 KiB of raw bytes) and fails on anything else.
 * It never reads outside the source nor writes outside the destination. */

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define STORED_BLOCK_SIZE 262144u

__attribute__((visibility("default"))) int Kraken_Decompress(const uint8_t* src, size_t src_len, uint8_t* dst,
                                                             size_t dst_len) {
    size_t in = 0;
    size_t out = 0;
    while (out < dst_len) {
        if (src_len - in < 2 || src[in] != 0xCC || src[in + 1] != 0x06) {
            return -1;
        }
        in += 2;
        size_t piece = dst_len - out < STORED_BLOCK_SIZE ? dst_len - out : STORED_BLOCK_SIZE;
        if (src_len - in < piece) {
            return -1;
        }
        memcpy(dst + out, src + in, piece);
        in += piece;
        out += piece;
    }
    return in == src_len ? (int)out : -1;
}
