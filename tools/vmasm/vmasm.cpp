// Bytecode assembler library.
#include "vmasm.h"

#include "vm/vm_opcodes.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Turns assembly text into a bytecode image in two passes. `VMA_Assemble` feeds lines to
// `Statement`, which collects instructions, data items and labels in one `assembler_t`; once the
// section sizes are final, label references become numbers, so a label may be used before it is
// defined. The image is then written as header, code, data, literals and, except in version 1,
// jump targets. Errors go through `Fail`, whose false return travels up while the first message is
// kept. The remaining functions compute the checksum, read and patch header fields, and list an
// image as text.
enum section_t { SEC_CODE, SEC_DATA, SEC_LIT, SEC_BSS };

// An operand whose value may not be known yet: the label's address, if there is one, plus
// `addend`. The line is kept because an undefined label is noticed only after the whole source has
// been read.
struct operandRef_t {
    std::string label; // empty: plain value
    int64_t addend = 0;
    int line = 0;
};

// For code the offset counts instructions, not bytes; for the other sections it counts bytes from
// the section's own start.
struct label_t {
    section_t section;
    int64_t offset;
};

struct dataItem_t {
    section_t section;
    int64_t offset; // within its section
    int size;       // 1 or 4
    operandRef_t ref;
};

// The state of one assembly. `code`, `raw` and `codeRefs` share one index and must grow together,
// which is why `Emit` is the one place that appends to them.
struct assembler_t {
    vmaOptions_t opt;
    std::vector<vmaInstruction_t> code;
    std::vector<std::vector<uint8_t>> raw; // per instruction: raw bytes, empty for normal ones
    std::vector<operandRef_t> codeRefs;    // per instruction
    std::map<std::string, label_t> labels;
    std::vector<std::pair<std::string, int>> procs; // symbol, index
    std::vector<dataItem_t> dataItems;
    std::vector<operandRef_t> extraTargets;
    // Indexed by `section_t`. The entry for code stays 0, since the position there is
    // `code.size()`.
    int64_t sectionSize[4] = {};
    section_t section = SEC_CODE;
    bool inProc = false;
    // Remembered from `.proc` so that `.endp` can give back the same frame size.
    int procFrame = 0;
    // Operand stack use at this point of the source, in bytes: a single return value counts as 4.
    int depth = 0;
    std::string error;
    int line = 0;

    // Keeps the first message, as later ones may merely follow from it. The false return lets
    // callers write `return a.Fail(...)`.
    bool Fail(const std::string &what) {
        if (error.empty())
            error = "line " + std::to_string(line) + ": " + what;
        return false;
    }
};

std::string Trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && isspace((unsigned char)s[a]))
        a++;
    while (b > a && isspace((unsigned char)s[b - 1]))
        b--;
    return s.substr(a, b - a);
}

std::string Lower(std::string s) {
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

int OpcodeByName(const std::string &name) {
    std::string n = Lower(name);
    for (int i = 0; i < OP_MAX; i++) {
        // Skips the three characters of the `OP_` prefix and ignores case, so `OP_CONST` is found
        // as `const`.
        std::string full = Lower(vmOpcodeTraits[i].name + 3);
        if (full == n)
            return i;
    }
    return -1;
}

// Parses a value or label reference.
bool ParseOperand(assembler_t &a, const std::string &text, operandRef_t *ref) {
    std::string t = Trim(text);
    ref->line = a.line;
    if (t.empty())
        return a.Fail("missing operand");
    if (t[0] == '@') {
        // The search starts behind the `@` and leaves the sign in the number. `@table+8` gives the
        // label `table` and 8, and `@table-4` gives -4.
        size_t p = t.find_first_of("+-", 1);
        ref->label = Trim(t.substr(1, p == std::string::npos ? std::string::npos : p - 1));
        if (p != std::string::npos) {
            char *end;
            long long v = strtoll(t.c_str() + p, &end, 0);
            if (*end)
                return a.Fail("bad label offset '" + t + "'");
            ref->addend = v;
        }
        return true;
    }
    // A character in single quotes stands for its code, so 'A' is 65.
    if (t.size() == 3 && t[0] == '\'' && t[2] == '\'') {
        ref->addend = (unsigned char)t[1];
        return true;
    }
    // Hex has to be ruled out first, because 0xff also ends in the letter that marks a float.
    bool hex = t.find("0x") != std::string::npos || t.find("0X") != std::string::npos;
    if (!hex && (t.back() == 'f' || t.back() == 'F')) {
        // The first character must look like a number, since `strtof` would also take words such
        // as "inf".
        if (t.size() < 2 || !(isdigit((unsigned char)t[0]) || t[0] == '-' || t[0] == '.' || t[0] == '+'))
            return a.Fail("bad operand '" + t + "'");
        char *end;
        std::string num = t.substr(0, t.size() - 1);
        float f = strtof(num.c_str(), &end);
        if (*end)
            return a.Fail("bad float '" + t + "'");
        uint32_t bits;
        memcpy(&bits, &f, 4);
        // A float is carried as its bit pattern, so 1.0f becomes 0x3F800000.
        ref->addend = (int32_t)bits;
        return true;
    }
    if (Lower(t) == "nan") {
        ref->addend = 0x7FC00000;
        return true;
    }
    char *end;
    // Base 0 lets the prefix choose: 0x10 is 16, and a leading zero means octal, so 010 is 8.
    long long v = strtoll(t.c_str(), &end, 0);
    if (*end || end == t.c_str())
        return a.Fail("bad operand '" + t + "'");
    // Takes signed and unsigned 32-bit values alike: -1 and 0xFFFFFFFF both pass and end up as the
    // same four bytes.
    if (v < INT32_MIN || v > UINT32_MAX)
        return a.Fail("operand out of range '" + t + "'");
    ref->addend = v;
    return true;
}

std::vector<std::string> SplitList(const std::string &s) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char c : s) {
        // A comma between single quotes belongs to the item, so that ',' can be given as a
        // character.
        if (c == '\'' )
            quoted = !quoted;
        if (c == ',' && !quoted) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // An empty item at the end is dropped, so a trailing comma does no harm. One in the middle is
    // kept, and `ParseOperand` then reports it as a missing operand.
    if (!Trim(cur).empty())
        out.push_back(cur);
    return out;
}

// Appends without any checks. An ordinary instruction gets an empty `raw` entry, which tells the
// output loop to encode it from its opcode.
void Emit(assembler_t &a, int op, const operandRef_t &ref) {
    a.code.push_back({op, 0, a.line});
    a.codeRefs.push_back(ref);
    a.raw.emplace_back();
    a.depth += vmOpcodeTraits[op].stack;
}

bool EmitChecked(assembler_t &a, int op, const operandRef_t &ref) {
    if (a.opt.strict) {
        // Looks at the depth the instruction would leave behind, before anything is appended. The
        // checks apply in strict mode; otherwise even malformed code is let through.
        int after = a.depth + vmOpcodeTraits[op].stack;
        if (after < 0)
            return a.Fail("operand stack underflow");
        if (after >= 120)
            return a.Fail("operand stack overflow");
        if ((op == OP_LOCAL || op == OP_ARG) && !a.inProc)
            return a.Fail(std::string(vmOpcodeTraits[op].name) + " outside a procedure");
        if (op == OP_ENTER && a.depth != 0)
            return a.Fail("procedure entry with values on the operand stack");
    }
    Emit(a, op, ref);
    return true;
}

bool DefineLabel(assembler_t &a, const std::string &name) {
    if (name.empty())
        return a.Fail("empty label");
    // All sections share one set of names, so a data label cannot repeat a code label.
    if (a.labels.count(name))
        return a.Fail("label '" + name + "' defined twice");
    // The label gets the current end of its section, and so names whatever is added there next.
    int64_t offset = a.section == SEC_CODE ? (int64_t)a.code.size() : a.sectionSize[a.section];
    a.labels[name] = {a.section, offset};
    return true;
}

bool ParseString(assembler_t &a, const std::string &text, std::vector<uint8_t> *bytes) {
    std::string t = Trim(text);
    if (t.size() < 2 || t.front() != '"' || t.back() != '"')
        return a.Fail("bad string");
    for (size_t i = 1; i + 1 < t.size(); i++) {
        char c = t[i];
        // A backslash directly before the closing quote is taken as it is, so the escape never
        // swallows that quote. Any character other than n, t and 0 stands for itself, which covers
        // quotes and backslashes.
        if (c == '\\' && i + 2 < t.size()) {
            char e = t[++i];
            c = e == 'n' ? '\n' : e == 't' ? '\t' : e == '0' ? '\0' : e;
        }
        bytes->push_back((uint8_t)c);
    }
    // The terminating zero is added here, so an empty string still takes one byte.
    bytes->push_back(0);
    return true;
}

bool Statement(assembler_t &a, const std::string &stmt) {
    std::string s = Trim(stmt);
    if (s.empty())
        return true;
    // Leading labels.
    size_t colon = s.find(':');
    // The colon must come before any quote, or a colon inside a string would look like a label.
    // With no quote in the line, `find` returns the largest value and the test passes. Directives
    // start with a dot and are left alone.
    if (colon != std::string::npos && s[0] != '.' && s.find('"') > colon && s.find('\'') > colon) {
        std::string name = Trim(s.substr(0, colon));
        bool ident = !name.empty();
        for (char c : name)
            ident = ident && (isalnum((unsigned char)c) || c == '_' || c == '$' || c == '.');
        if (ident) {
            if (!DefineLabel(a, name))
                return false;
            // The rest of the line is handled as a statement of its own, so several labels may
            // stand before one instruction and all name it.
            return Statement(a, s.substr(colon + 1));
        }
    }
    size_t sp = s.find_first_of(" \t");
    std::string word = Lower(s.substr(0, sp));
    std::string rest = sp == std::string::npos ? "" : Trim(s.substr(sp));

    if (word == ".code" || word == ".data" || word == ".lit" || word == ".bss") {
        // Section sizes are kept apart, so the source may switch back and forth, and each section
        // goes on where it stopped.
        a.section = word == ".code" ? SEC_CODE : word == ".data" ? SEC_DATA : word == ".lit" ? SEC_LIT : SEC_BSS;
        return true;
    }
    if (word == ".word" || word == ".byte") {
        bool isWord = word == ".word";
        // Words go into `.data` and bytes into `.lit`, nowhere else. That keeps the length of the
        // data section a multiple of four.
        if (a.section == SEC_CODE || a.section == SEC_BSS || (isWord && a.section != SEC_DATA) ||
            (!isWord && a.section != SEC_LIT))
            return a.Fail(word + " in the wrong section");
        for (const std::string &item : SplitList(rest)) {
            operandRef_t ref;
            if (!ParseOperand(a, item, &ref))
                return false;
            // Stored with the size from before the item is added, which is the item's own offset.
            a.dataItems.push_back({a.section, a.sectionSize[a.section], isWord ? 4 : 1, ref});
            a.sectionSize[a.section] += isWord ? 4 : 1;
        }
        return true;
    }
    if (word == ".string") {
        if (a.section != SEC_LIT)
            return a.Fail(".string outside .lit");
        std::vector<uint8_t> bytes;
        if (!ParseString(a, rest, &bytes))
            return false;
        for (uint8_t b : bytes) {
            operandRef_t ref;
            ref.addend = b;
            a.dataItems.push_back({SEC_LIT, a.sectionSize[SEC_LIT]++, 1, ref});
        }
        return true;
    }
    if (word == ".space") {
        if (a.section != SEC_BSS)
            return a.Fail(".space outside .bss");
        char *end;
        long long n = strtoll(rest.c_str(), &end, 0);
        if (*end || n < 0)
            return a.Fail("bad .space size");
        // Takes up addresses but adds no bytes: the image holds just the length of this section.
        a.sectionSize[SEC_BSS] += n;
        return true;
    }
    // Everything handled below needs the code section to be the current one.
    if (a.section != SEC_CODE)
        return a.Fail("instruction outside .code");
    if (word == ".proc") {
        char name[256];
        int frame;
        // The width of 255 leaves room for the terminator in `name`, and `%i` also takes frame
        // sizes in hex.
        if (sscanf(rest.c_str(), "%255s %i", name, &frame) != 2)
            return a.Fail(".proc needs a name and a frame size");
        if (a.opt.strict && a.inProc)
            return a.Fail(".proc inside a procedure");
        if (a.opt.strict && (frame < 0 || frame > 0xFFFF || (frame & 3)))
            return a.Fail("bad frame size");
        // Defined before `OP_ENTER` is added, so the label names that very instruction and a call
        // lands on it.
        if (!DefineLabel(a, name))
            return false;
        a.procs.push_back({name, (int)a.code.size()});
        operandRef_t ref;
        ref.addend = frame;
        if (!EmitChecked(a, OP_ENTER, ref))
            return false;
        a.inProc = true;
        a.procFrame = frame;
        return true;
    }
    if (word == ".endp") {
        if (a.opt.strict && !a.inProc)
            return a.Fail(".endp outside a procedure");
        if (a.opt.strict && a.depth != 0)
            return a.Fail("values left on the operand stack at .endp");
        operandRef_t ref;
        ref.addend = a.procFrame;
        // Ends the procedure with a return of its own, in case control reaches the end: `OP_PUSH`
        // supplies the value and `OP_LEAVE` repeats the frame size from `.proc`.
        if (!EmitChecked(a, OP_PUSH, {}) || !EmitChecked(a, OP_LEAVE, ref))
            return false;
        a.inProc = false;
        return true;
    }
    if (word == ".syscall" || word == ".call") {
        operandRef_t ref;
        if (word == ".syscall") {
            char *end;
            long long n = strtoll(rest.c_str(), &end, 0);
            if (*end || rest.empty())
                return a.Fail("bad system call number");
            // System calls are sent as negative call targets so that they cannot be mistaken for
            // instruction indexes: number 0 becomes -1 and number 5 becomes -6.
            ref.addend = -n - 1;
        } else if (!ParseOperand(a, "@" + rest, &ref)) {
            return false;
        }
        return EmitChecked(a, OP_CONST, ref) && EmitChecked(a, OP_CALL, {});
    }
    if (word == ".target") {
        operandRef_t ref;
        if (!ParseOperand(a, rest, &ref))
            return false;
        // Adds a jump target that no data item refers to. It is resolved later, so the label may
        // still follow.
        a.extraTargets.push_back(ref);
        return true;
    }
    if (word == ".raw") {
        if (a.opt.strict)
            return a.Fail(".raw needs raw mode");
        std::vector<uint8_t> bytes;
        for (const std::string &item : SplitList(rest)) {
            operandRef_t ref;
            if (!ParseOperand(a, item, &ref) || !ref.label.empty())
                return a.Fail("bad .raw byte");
            bytes.push_back((uint8_t)ref.addend);
        }
        Emit(a, bytes.empty() ? 0 : bytes[0] % OP_MAX, {});
        a.depth -= vmOpcodeTraits[a.code.back().op].stack;
        a.raw.back() = bytes;
        return true;
    }
    int op = OpcodeByName(word);
    if (op < 0)
        return a.Fail("unknown mnemonic '" + word + "'");
    operandRef_t ref;
    int bytes = vmOpcodeTraits[op].operandBytes;
    if (bytes) {
        if (!ParseOperand(a, rest, &ref))
            return false;
        // A plain value must fit the single operand byte.
        if (bytes == 1 && ref.label.empty() && (ref.addend < 0 || ref.addend > 255))
            return a.Fail("OP_ARG operand out of range");
    } else if (!rest.empty() && a.opt.strict) {
        return a.Fail(std::string(vmOpcodeTraits[op].name) + " takes no operand");
    }
    if (op == OP_LEAVE && a.opt.strict && a.depth != 4)
        return a.Fail("OP_LEAVE needs exactly the return value on the operand stack");
    if (!EmitChecked(a, op, ref))
        return false;
    // What follows a return is reached by a jump, if at all, so counting starts again from an
    // empty stack.
    if (op == OP_LEAVE)
        a.depth = 0;
    return true;
}

// Writes the lowest byte first whatever the host's byte order is. The unsigned cast keeps the
// shift of negative values well defined.
void Put32(std::vector<uint8_t> &v, int32_t x) {
    for (int i = 0; i < 4; i++)
        v.push_back((uint8_t)((uint32_t)x >> (8 * i)));
}

} // namespace

uint32_t VMA_Crc32(const uint8_t *data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; i++) {
        crc ^= data[i];
        // `0u - (crc & 1)` is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is applied without a branch. This is the common CRC-32: the text "123456789" gives
        // 0xCBF43926, and empty input gives 0.
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// `field` counts four-byte words, so field 3 covers bytes 12 to 15. Bytes beyond the end of a
// short image are not written, and the image never grows.
void VMA_SetHeaderField(std::vector<uint8_t> &image, int field, int32_t value) {
    for (int i = 0; i < 4; i++)
        if ((size_t)(field * 4 + i) < image.size())
            image[field * 4 + i] = (uint8_t)((uint32_t)value >> (8 * i));
}

int32_t VMA_HeaderField(const std::vector<uint8_t> &image, int field) {
    // Bytes that a short image lacks read as 0.
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        if ((size_t)(field * 4 + i) < image.size())
            v |= (uint32_t)image[field * 4 + i] << (8 * i);
    return (int32_t)v;
}

std::vector<uint8_t> VMA_MakeJts(const std::vector<uint8_t> &image, const std::vector<int32_t> &targets) {
    std::vector<uint8_t> out;
    // The checksum ties the table to exactly these image bytes, so it has to be made after the
    // last change to the image.
    Put32(out, (int32_t)VMA_Crc32(image.data(), image.size()));
    Put32(out, (int32_t)(targets.size() * 4));
    for (int32_t t : targets)
        Put32(out, t);
    return out;
}

// With VMASM_KEEP_IMAGES naming a folder, every image assembled is also written there, named by its
// checksum (with its ".jts" file), so that the code generated for all the images a run of the tests
// or benchmarks assembles can be compared between two builds (tools/vmcodedump).
static void KeepImage(const vmaResult_t &r) {
    const char *dir = getenv("VMASM_KEEP_IMAGES");
    if (!dir || !dir[0])
        return;
    char name[64];
    snprintf(name, sizeof(name), "/%08x-%zu", VMA_Crc32(r.image.data(), r.image.size()), r.image.size());
    auto put = [&](const char *ext, const std::vector<uint8_t> &bytes) {
        std::string path = std::string(dir) + name + ext;
        // A file that cannot be opened is passed over without a message, and assembling still
        // succeeds. The folder has to exist already, since `fopen` does not create it.
        if (FILE *f = fopen(path.c_str(), "wb")) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
    };
    put(".vvm", r.image);
    if (!r.jts.empty())
        put(".jts", r.jts);
}

bool VMA_Assemble(const std::string &source, const vmaOptions_t &options, vmaResult_t *out) {
    assembler_t a;
    a.opt = options;
    *out = vmaResult_t{};
    size_t pos = 0;
    while (pos <= source.size() && a.error.empty()) {
        size_t nl = source.find('\n', pos);
        std::string ln = source.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        // Counted before the line is handled, so messages number lines from 1.
        a.line++;
        // Strip comments outside quotes.
        bool quoted = false;
        for (size_t i = 0; i < ln.size(); i++) {
            if (quoted && ln[i] == '\\') {
                i++; // an escaped quote inside a string ends nothing
                continue;
            }
            if (ln[i] == '"')
                quoted = !quoted;
            // A semicolon between double quotes is part of the string and does not start a
            // comment.
            if (!quoted && ln[i] == ';') {
                ln.resize(i);
                break;
            }
        }
        // The result is not needed here, because a failure leaves its message in `error`, which
        // ends the loop.
        Statement(a, ln);
        if (nl == std::string::npos)
            break;
        pos = nl + 1;
    }
    if (a.error.empty() && a.opt.strict && a.inProc)
        a.Fail("missing .endp");
    if (a.error.empty() && a.code.empty())
        a.Fail("no instructions");
    if (!a.error.empty()) {
        out->error = a.error;
        return false;
    }

    // The loader wants the data segment to start inside the file.
    if (a.sectionSize[SEC_DATA] == 0 && a.sectionSize[SEC_LIT] == 0)
        a.sectionSize[SEC_DATA] = 4;
    // The lengths must be final here, since every address below is built on them. Literals follow
    // the data, and bss follows both: with 8 bytes of data and 6 of literals, offset 2 in `.lit`
    // is address 10 and the start of `.bss` is 14.
    int64_t dataLen = a.sectionSize[SEC_DATA], litLen = a.sectionSize[SEC_LIT];
    auto resolve = [&](const operandRef_t &ref, int64_t *value, bool *codeLabel) -> bool {
        *codeLabel = false;
        if (ref.label.empty()) {
            *value = ref.addend;
            return true;
        }
        auto it = a.labels.find(ref.label);
        if (it == a.labels.end()) {
            // The last line has long been read, so the message is set back to the line that used
            // the label.
            a.line = ref.line;
            return a.Fail("undefined label '" + ref.label + "'");
        }
        int64_t base = it->second.offset;
        if (it->second.section == SEC_LIT)
            base += dataLen;
        else if (it->second.section == SEC_BSS)
            base += dataLen + litLen;
        *codeLabel = it->second.section == SEC_CODE;
        *value = base + ref.addend;
        return true;
    };

    std::vector<uint8_t> codeBytes;
    for (size_t i = 0; i < a.code.size(); i++) {
        if (!a.raw[i].empty()) {
            codeBytes.insert(codeBytes.end(), a.raw[i].begin(), a.raw[i].end());
            continue;
        }
        int64_t v = 0;
        bool isCode = false;
        if (!resolve(a.codeRefs[i], &v, &isCode)) {
            out->error = a.error;
            return false;
        }
        // The resolved operand is also stored in the instruction list handed to the caller, so
        // list and image agree.
        a.code[i].operand = (int32_t)v;
        int op = a.code[i].op;
        codeBytes.push_back((uint8_t)op);
        if (vmOpcodeTraits[op].operandBytes == 4)
            Put32(codeBytes, (int32_t)v);
        else if (vmOpcodeTraits[op].operandBytes == 1)
            codeBytes.push_back((uint8_t)v);
    }

    std::vector<uint8_t> data((size_t)dataLen), lit((size_t)litLen);
    std::vector<int32_t> targets;
    for (const dataItem_t &item : a.dataItems) {
        int64_t v = 0;
        bool isCode = false;
        if (!resolve(item.ref, &v, &isCode)) {
            out->error = a.error;
            return false;
        }
        // A data item that refers to a code label is taken for a jump table entry. Targets stay in
        // source order, and repeats are kept.
        if (isCode)
            targets.push_back((int32_t)v);
        std::vector<uint8_t> &dst = item.section == SEC_DATA ? data : lit;
        // Lowest byte first, as in `Put32`; a one-byte item keeps just the low byte of its value.
        for (int k = 0; k < item.size; k++)
            dst[(size_t)item.offset + k] = (uint8_t)((uint64_t)v >> (8 * k));
    }
    for (const operandRef_t &ref : a.extraTargets) {
        int64_t v = 0;
        bool isCode = false;
        if (!resolve(ref, &v, &isCode)) {
            out->error = a.error;
            return false;
        }
        // Added whichever section the label is in, after the targets found in the data.
        targets.push_back((int32_t)v);
    }

    // Version 1 has eight header words; the others have a ninth for the length of the jump target
    // table.
    int headerSize = options.version == 1 ? 32 : 36;
    std::vector<uint8_t> &img = out->image;
    Put32(img, options.version == 1 ? 0x12721444 : 0x12721445);
    Put32(img, (int32_t)a.code.size());
    Put32(img, headerSize);
    Put32(img, (int32_t)codeBytes.size());
    // The data begins right behind the code, without padding: 100 bytes of code after a 36-byte
    // header put it at 136.
    Put32(img, headerSize + (int32_t)codeBytes.size());
    Put32(img, (int32_t)dataLen);
    Put32(img, (int32_t)litLen);
    Put32(img, (int32_t)a.sectionSize[SEC_BSS]);
    if (options.version != 1)
        Put32(img, (int32_t)(targets.size() * 4));
    img.insert(img.end(), codeBytes.begin(), codeBytes.end());
    img.insert(img.end(), data.begin(), data.end());
    img.insert(img.end(), lit.begin(), lit.end());
    // Version 1 has no place for the targets in the image, so they go into a separate table when
    // `writeJts` asks for it. That table is made last because its checksum covers the finished
    // image.
    if (options.version != 1)
        for (int32_t t : targets)
            Put32(img, t);
    else if (options.writeJts)
        out->jts = VMA_MakeJts(img, targets);

    char line[512];
    // Map lines hold a segment, a hex value and a name. Segment 0 lists procedures by instruction
    // index; other code labels do not appear in the map.
    for (auto &p : a.procs) {
        snprintf(line, sizeof(line), "0 %x %s\n", p.second, p.first.c_str());
        out->map += line;
    }
    for (auto &l : a.labels) {
        if (l.second.section == SEC_CODE)
            continue;
        // Uses the same section bases as `resolve`, so the map shows the addresses the code really
        // uses.
        int64_t off = l.second.offset + (l.second.section == SEC_LIT ? dataLen : 0) +
                      (l.second.section == SEC_BSS ? dataLen + litLen : 0);
        snprintf(line, sizeof(line), "1 %x %s\n", (unsigned)off, l.first.c_str());
        out->map += line;
    }
    out->code = a.code;
    out->jumpTargets = targets;
    out->dataLength = (int32_t)dataLen;
    out->litLength = (int32_t)litLen;
    out->bssLength = (int32_t)a.sectionSize[SEC_BSS];
    KeepImage(*out);
    return true;
}

std::string VMA_Disassemble(const std::vector<uint8_t> &image) {
    std::string out;
    // Less than the shorter header gives an empty listing.
    if (image.size() < 32)
        return out;
    int count = VMA_HeaderField(image, 1);
    size_t pos = (size_t)VMA_HeaderField(image, 2);
    size_t end = pos + (size_t)VMA_HeaderField(image, 3);
    char line[128];
    // The instruction count, the code length and the real size of the image each end the loop, so
    // a header that promises too much does not cause reads past the end.
    for (int i = 0; i < count && pos < end && pos < image.size(); i++) {
        int op = image[pos++];
        // A byte that is no opcode is listed by its value, and decoding goes on with the very next
        // byte.
        if (op >= OP_MAX) {
            snprintf(line, sizeof(line), "%6d  .raw %d\n", i, op);
            out += line;
            continue;
        }
        int bytes = vmOpcodeTraits[op].operandBytes;
        uint32_t v = 0;
        // If the image ends inside an operand, the bytes it lacks count as 0.
        for (int k = 0; k < bytes && pos < image.size(); k++)
            v |= (uint32_t)image[pos++] << (8 * k);
        if (bytes)
            snprintf(line, sizeof(line), "%6d  %s %d\n", i, vmOpcodeTraits[op].name + 3, (int32_t)v);
        else
            snprintf(line, sizeof(line), "%6d  %s\n", i, vmOpcodeTraits[op].name + 3);
        out += line;
    }
    return out;
}
