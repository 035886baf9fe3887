// Module images: header checks, data-segment layout and the jump-target files.
#include "vm/vm_local.h"

#include "filesystem/fs_public.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

// Read when a segment is allocated, so a change affects later first loads and not a segment that
// already exists.
static bool vmGuardedData;

void VM_SetGuardedData(bool on) { vmGuardedData = on; }

// The program stack sits above all module data (stack area = top
// VM_PROGRAM_STACK bytes), so a deep recursion can never reach globals.
uint32_t VM_SegmentSize(int64_t exactDataLength) {
    // Summed in 64 bits so that a huge length is refused here instead of wrapping. The 0 returned
    // for a refusal is never a valid size.
    int64_t wanted = exactDataLength + VM_PROGRAM_STACK;
    if (exactDataLength < 0 || wanted > (int64_t(1) << 30))
        return 0;
    // The size must be a power of two, because size - 1 becomes the address mask. A wanted total
    // of 70000 gives 131072 and the mask 0x1FFFF.
    uint32_t size = 2;
    while (size < wanted)
        size <<= 1;
    return size;
}

// Gives the segment's first byte, from the hunk or from a private mapping with an inaccessible
// page at each end.
static uint8_t *VM_AllocData(vmSlot_t *vm, int alloc) {
    if (!vmGuardedData)
        return (uint8_t *)Hunk_Alloc(alloc, HUNK_PREF_HIGH);
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    // With 4096-byte pages, 66560 bytes round up to 17 pages, 69632; the result then starts 3072
    // bytes into the body so that its end meets the upper guard page.
    size_t body = ((size_t)alloc + page - 1) / page * page;
    size_t total = body + 2 * page;
    // Everything is mapped without access first and only the body is opened below, which leaves
    // the two outer pages as guards.
    void *map = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        Com_RaiseError(ERROR_FATAL, "VM_LoadVVM: cannot map %i bytes", alloc);
    uint8_t *base = (uint8_t *)map + page;
    mprotect(base, body, PROT_READ | PROT_WRITE);
    // The pointer returned lies inside the mapping, so its true start and full size have to be
    // recorded separately.
    vm->dataMapping = map;
    vm->dataMappingSize = total;
    // Flush against the upper guard: overruns past the allocation fault at once.
    return base + body - (size_t)alloc;
}

// Built byte by byte, so neither the host's byte order nor the alignment of p matters.
static int32_t VM_ReadLE32(const uint8_t *p) {
    uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    return (int32_t)v;
}

// Meant to be called twice: with a null buffer it only validates and returns the list's length in
// bytes, then with a buffer of that size it also fills it. Any failure gives -1, while 0 is a
// valid empty list.
int VM_LoadJTS(const char *name, uint32_t crc, int32_t *buffer, int pakIndex) {
    char path[MAX_OSPATH];
    Com_sprintf(path, sizeof(path), "vm/%s.jts", name);
    if (buffer)
        Com_Print("Loading jts file %s...\n", path);
    void *file = nullptr;
    int size = FS_ReadFile(path, &file);
    if (!file) {
        if (buffer)
            Com_Print(" not found.\n");
        return -1;
    }
    int result = -1;
    const uint8_t *bytes = (const uint8_t *)file;
    // The list must come from the same pak as the image, or it could describe different code.
    if (fs_lastPakIndex != pakIndex) {
        Com_DevPrint(" invalid pak index %i (expecting %i) for %s.\n", fs_lastPakIndex, pakIndex, path);
    } else if (size < 8) {
        if (buffer)
            Com_Print(" bad filesize %i for %s.\n", size, path);
    } else {
        // The file is a checksum, a byte length and then the targets; a length of 12 therefore
        // needs a file of exactly 20 bytes.
        uint32_t fileCrc = (uint32_t)VM_ReadLE32(bytes);
        int32_t length = VM_ReadLE32(bytes + 4);
        if (fileCrc != crc) {
            if (buffer)
                Com_Print(" crc32 mismatch: %08X <-> %08X.\n", fileCrc, crc);
        } else if (length < 0 || (int64_t)size != (int64_t)length + 8) {
            if (buffer)
                Com_Print(" bad file header.\n");
        } else {
            if (buffer) {
                // Whole words only: one to three trailing bytes are not copied, though the
                // returned length includes them.
                for (int i = 0; i < length / 4; i++)
                    buffer[i] = VM_ReadLE32(bytes + 8 + i * 4);
            }
            result = length;
        }
    }
    FS_FreeFile(file);
    return result;
}

// Header checks in the order their messages are documented; the first failure
// wins. Returns null when the image is acceptable.
static const char *VM_CheckHeader(const vmImageHeader_t &h, int size, char *msg, int msgSize) {
    // A version 2 header has a ninth word, the jump-target length, hence 36 bytes instead of 32.
    bool v2 = h.vmMagic == VM_MAGIC_VER2;
    if (size < 32 || (v2 && size < 36)) {
        Com_sprintf(msg, msgSize, "truncated image header (%i bytes long)", size);
        return msg;
    }
    if (h.vmMagic != VM_MAGIC_VER1 && !v2) {
        Com_sprintf(msg, msgSize, "bad file magic %08x", (unsigned)h.vmMagic);
        return msg;
    }
    // The sum is 64-bit, so two large 32-bit fields cannot wrap into a small, acceptable end.
    int64_t codeEnd = (int64_t)h.codeOffset + h.codeLength;
    if (h.codeOffset < 0 || h.codeOffset >= size) {
        Com_sprintf(msg, msgSize, "bad code segment offset %i", h.codeOffset);
        return msg;
    }
    if (h.codeLength < 1 || size < codeEnd) {
        Com_sprintf(msg, msgSize, "bad code segment length %i", h.codeLength);
        return msg;
    }
    // Data must start exactly where code ends; VM_LoadVVM relies on such adjacency when it copies
    // data and lit together.
    if (h.dataOffset >= size || h.dataOffset != codeEnd) {
        Com_sprintf(msg, msgSize, "bad data segment offset %i", h.dataOffset);
        return msg;
    }
    int64_t dataEnd = (int64_t)h.dataOffset + h.dataLength;
    if (h.dataLength < 0 || size < dataEnd) {
        Com_sprintf(msg, msgSize, "bad data segment length %i", h.dataLength);
        return msg;
    }
    if (v2) {
        // dataEnd is 64-bit and widens the whole sum. The segments must fill the file exactly,
        // with no bytes left over.
        if (h.litLength < 0 || h.jtrgLength < 0 || dataEnd + h.litLength + h.jtrgLength != size) {
            Com_sprintf(msg, msgSize, "bad lit/jtrg segment length");
            return msg;
        }
    } else if (h.litLength < 0 || dataEnd + h.litLength != size) {
        Com_sprintf(msg, msgSize, "bad lit segment length %i", h.litLength);
        return msg;
    }
    // Refused before anything is allocated: every instruction takes at least
    // one code byte, and execution must have an instruction to start at.
    if (h.instructionCount < 1 || h.instructionCount > h.codeLength) {
        Com_sprintf(msg, msgSize, "bad instruction count %i", h.instructionCount);
        return msg;
    }
    // Bss takes no space in the file, so only its sign is checked here; VM_SegmentSize limits the
    // total later.
    if (h.bssLength < 0) {
        Com_sprintf(msg, msgSize, "bad bss segment length %i", h.bssLength);
        return msg;
    }
    return nullptr;
}

// Releases both the slot and the file buffer, so neither may be used after a refusal.
static uint8_t *VM_RefuseImage(vmSlot_t *vm, void *file) {
    VM_Free(vm);
    FS_FreeFile(file);
    return nullptr;
}

// On success the caller receives the file buffer, still allocated, and owns it. On failure the
// buffer and the slot are already released. A first load allocates the segment; a reload fills the
// existing one again.
uint8_t *VM_LoadVVM(vmSlot_t *vm, bool firstLoad) {
    char path[MAX_OSPATH];
    Com_sprintf(path, sizeof(path), "vm/%s.vvm", vm->name);
    Com_Print("Loading vm file %s...\n", path);
    void *file = nullptr;
    int size = FS_ReadFile(path, &file);
    if (!file) {
        Com_Print("Failed.\n");
        VM_Free(vm);
        return nullptr;
    }
    // Copied at once, because reading the jts file later goes through the same global.
    int pakIndex = fs_lastPakIndex;
    vm->installed = fs_lastReadFrom == FS_FROM_INSTALL;
    uint32_t crc = Com_CRC32Buffer(file, (size_t)size);
    const uint8_t *bytes = (const uint8_t *)file;

    // Fields that a short file does not reach stay zero: a 10-byte file fills two of them, and
    // VM_CheckHeader then refuses it by size.
    vmImageHeader_t h = {};
    int32_t *fields = &h.vmMagic;
    for (int i = 0; i < 9 && (i + 1) * 4 <= size; i++)
        fields[i] = VM_ReadLE32(bytes + i * 4);
    // In a version 1 image the ninth word is not part of the header.
    if (h.vmMagic != VM_MAGIC_VER2)
        h.jtrgLength = 0;

    char msg[256];
    if (VM_CheckHeader(h, size, msg, sizeof(msg))) {
        Com_Print("^1%s\n", msg);
        return VM_RefuseImage(vm, file);
    }
    vm->crc32 = crc;
    bool v2 = h.vmMagic == VM_MAGIC_VER2;
    if (v2)
        Com_Print("...which has vmMagic VM_MAGIC_VER2\n");

    // The unrounded size is kept as well, since the instruction checks take it rather than the
    // power of two.
    int64_t exact = (int64_t)h.dataLength + h.litLength + h.bssLength;
    uint32_t segment = VM_SegmentSize(exact);
    if (!segment) {
        Com_Print("^1%s: data segment is too large\n", "VM_LoadVVM");
        return VM_RefuseImage(vm, file);
    }
    // The extra bytes absorb wide accesses at the top: a 4-byte load at the address equal to the
    // mask reads 3 bytes past the segment.
    int alloc = (int)segment + 1024;
    if (firstLoad) {
        vm->dataBase = VM_AllocData(vm, alloc);
        vm->dataMask = segment - 1;
        vm->dataAlloc = alloc;
    } else {
        // The old segment is reused, so the new image must round to the same size; its exact
        // length may differ.
        if (alloc != vm->dataAlloc) {
            Com_Print("^3Warning: Data region size of %s not matching afterVM_Restart()\n", path);
            return VM_RefuseImage(vm, file);
        }
        // The copy below covers only data and lit, so bss and the program stack depend on this
        // clearing.
        memset(vm->dataBase, 0, (size_t)vm->dataAlloc);
    }
    vm->exactDataLength = (int32_t)exact;
    vm->dataLength = (int32_t)segment;
    memcpy(vm->dataBase, bytes + h.dataOffset, (size_t)h.dataLength + (size_t)h.litLength);

    if (v2) {
        // A partial last word is dropped: 10 bytes become 8, giving two targets.
        int jtrgLength = h.jtrgLength & ~3;
        int count = jtrgLength / 4;
        Com_Print("Loading %d jump table targets\n", count);
        if (firstLoad) {
            // Never null: an empty list (no targets) differs from no list (fallback).
            vm->jumpTargets = (int32_t *)Hunk_Alloc(jtrgLength > 4 ? jtrgLength : 4, HUNK_PREF_HIGH);
            vm->numJumpTargets = count;
        } else if (count != vm->numJumpTargets) {
            Com_Print("^3Warning: Jump table size of %s not matching after VM_Restart()\n", path);
            return VM_RefuseImage(vm, file);
        }
        const uint8_t *list = bytes + h.dataOffset + h.dataLength + h.litLength;
        for (int i = 0; i < count; i++)
            vm->jumpTargets[i] = VM_ReadLE32(list + i * 4);
        return (uint8_t *)file;
    }

    // The first pass only measures the list, so that the array can be sized before the second pass
    // fills it.
    int length = VM_LoadJTS(vm->name, crc, nullptr, pakIndex);
    // A missing or unusable jts file does not fail the load.
    if (length < 0)
        return (uint8_t *)file;
    int count = length / 4;
    // A list of another length cannot reuse the old array, so the pointer is dropped and a new one
    // is allocated below.
    if (vm->jumpTargets && count != vm->numJumpTargets) {
        Com_Print("^3Reload jts file\n");
        vm->jumpTargets = nullptr;
    }
    Com_Print("Loading %d external jump table targets\n", count);
    if (!vm->jumpTargets)
        vm->jumpTargets = (int32_t *)Hunk_Alloc(length > 4 ? length : 4, HUNK_PREF_HIGH);
    else
        memset(vm->jumpTargets, 0, (size_t)count * 4);
    vm->numJumpTargets = count;
    if (VM_LoadJTS(vm->name, crc, vm->jumpTargets, pakIndex) < 0) {
        vm->jumpTargets = nullptr; // changed under us: verify without a list
        vm->numJumpTargets = 0;
    }
    return (uint8_t *)file;
}
