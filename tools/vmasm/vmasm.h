// Bytecode assembler: text source to ".vvm" images (either header version) with ".jts" and ".map" files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct vmaOptions_t {
    int version = 2;     // header version 1 or 2
    bool strict = true;  // refuse what the engine's verifier would refuse (the structural rules)
    bool writeJts = true; // version 1: produce the ".jts" file
};

struct vmaInstruction_t {
    int op;
    int32_t operand;
    int line;
};

struct vmaResult_t {
    std::string error; // empty on success
    std::vector<uint8_t> image;
    std::vector<uint8_t> jts; // version 1 with writeJts
    std::string map;
    std::vector<vmaInstruction_t> code;
    std::vector<int32_t> jumpTargets;
    int32_t dataLength = 0, litLength = 0, bssLength = 0;
};

// Source syntax, one statement per line (';' starts a comment):
//   label:                      code labels are instruction indexes, data labels offsets
//   .proc name frame / .endp    ENTER frame ... PUSH; LEAVE frame, and a ".map" symbol
//   .syscall n                  CONST -n-1; CALL
//   .call name                  CONST @name; CALL
//   .code .data .lit .bss       sections; .word v,... (data), .byte v,... and .string "..." (lit), .space n (bss)
//   .target @label              an extra jump-target list entry (code labels named in .word are entries too)
//   .raw b,...                  raw mode only: code bytes counted as one instruction
//   MNEMONIC [operand]          operand: integer, 1.5f float bits, 'c', @label, @label+n
bool VMA_Assemble(const std::string &source, const vmaOptions_t &options, vmaResult_t *out);

// Little-endian header field poke for mutated images (field = byte offset / 4).
void VMA_SetHeaderField(std::vector<uint8_t> &image, int field, int32_t value);
int32_t VMA_HeaderField(const std::vector<uint8_t> &image, int field);
uint32_t VMA_Crc32(const uint8_t *data, size_t length);
// A ".jts" file for an image and a target list.
std::vector<uint8_t> VMA_MakeJts(const std::vector<uint8_t> &image, const std::vector<int32_t> &targets);
// Text listing of a code segment (for the self-check and debugging).
std::string VMA_Disassemble(const std::vector<uint8_t> &image);
