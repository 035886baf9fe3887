// A small disk for the tests of full and read-only disks: a tmpfs mounted on a fresh temporary folder,
// filled and freed again; tests skip where mounting is not permitted.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../vt_tempdir.h"

struct smallDisk_t {
    std::string root; // empty when no temporary folder could be made
    bool mounted = false;
    // size: the tmpfs option, "size=8m"
    smallDisk_t(const char *prefix, const char *size) {
        root = VT_TestTempDir(prefix);
        mounted = !root.empty() && mount("tmpfs", root.c_str(), "tmpfs", 0, size) == 0;
    }
    ~smallDisk_t() {
        if (mounted)
            umount2(root.c_str(), MNT_DETACH);
    }
    smallDisk_t(const smallDisk_t &) = delete;
    smallDisk_t &operator=(const smallDisk_t &) = delete;
    // Fills it up but for `reserve` bytes.
    void Fill(off_t reserve) {
        int fd = open((root + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            ADD_FAILURE() << "could not make " << root << "/filler";
            return;
        }
        static char block[65536];
        while (write(fd, block, sizeof(block)) > 0) {
        }
        struct stat st;
        if (fstat(fd, &st) == 0 && ftruncate(fd, st.st_size > reserve ? st.st_size - reserve : 0) != 0)
            ADD_FAILURE() << "could not free " << reserve << " bytes";
        close(fd);
    }
    void Free() { unlink((root + "/filler").c_str()); }
    bool MakeReadOnly() { return mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
};
