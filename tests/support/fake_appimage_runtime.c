/* The front of an AppImage-shaped test helper: an ELF program with a squashfs
 * image appended after its last section header, as AppImages are laid out.
 * "--appimage-extract" unpacks that image into ./squashfs-root with unsquashfs;
 * anything else fails. */
#include <elf.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static long elf_end(const char* path) {
    Elf64_Ehdr header;
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        return -1;
    }
    const size_t got = fread(&header, 1, sizeof header, file);
    fclose(file);
    if (got != sizeof header || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return -1;
    }
    return (long)(header.e_shoff + (Elf64_Off)header.e_shnum * header.e_shentsize);
}

int main(int argc, char** argv) {
    if (argc != 2 || strcmp(argv[1], "--appimage-extract") != 0) {
        fprintf(stderr, "this AppImage only unpacks itself\n");
        return 1;
    }
    /* Our own file by name: "/proc/self/exe" would mean unsquashfs itself once it runs. */
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        fprintf(stderr, "cannot find own file\n");
        return 1;
    }
    self[length] = '\0';
    const long offset = elf_end(self);
    if (offset <= 0) {
        fprintf(stderr, "cannot read own ELF header\n");
        return 1;
    }
    char offset_text[32];
    snprintf(offset_text, sizeof offset_text, "%ld", offset);
    char* const args[] = {"unsquashfs", "-q", "-n", "-o", offset_text, "-d", "squashfs-root", self, NULL};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "unsquashfs", NULL, NULL, args, environ) != 0) {
        fprintf(stderr, "cannot run unsquashfs\n");
        return 1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return 1;
    }
    return WEXITSTATUS(status);
}
