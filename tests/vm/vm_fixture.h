// Test fixture: a started engine core, images written by the assembler, a logging system-call handler.
#pragma once

#include <gtest/gtest.h>

#include "common/common.h"
#include "vm/vm_local.h"
#include "vmasm.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "../vt_engine_fixture.h"
#include "../vt_tempdir.h"

namespace vmtest {

using vt_test::Captured;
using vt_test::CaptureFlush;

// Collects everything printed between Start and Stop (a drop error stops it too).
struct capture_t {
    char buffer[8192];
    void Start() {
        Captured().clear();
        Com_RedirectStart(buffer, sizeof(buffer), CaptureFlush);
    }
    std::string Stop() {
        Com_RedirectStop();
        return Captured();
    }
};

// Failed checks of the running test so far.
inline int FailedParts() {
    const ::testing::TestResult *result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); i++)
        failed += result->GetTestPartResult(i).failed();
    return failed;
}

// Runs one generated case in a child with a time limit, so a crash or a hang
// fails that case alone; the child's wait status, 0 when every expectation the
// case itself checked held (failures of earlier cases do not count again).
inline int RunInChild(unsigned seconds, const std::function<void()> &body) {
    fflush(stdout);
    int before = FailedParts();
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        alarm(seconds);
        body();
        fflush(stdout);
        _exit(FailedParts() > before ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

struct syscallLog_t {
    std::vector<std::vector<int64_t>> calls;
    std::function<int64_t(int64_t *)> behaviour;
};
inline syscallLog_t &Log() {
    static syscallLog_t log;
    return log;
}
inline int64_t LoggingSyscall(int64_t *args) {
    Log().calls.emplace_back(args, args + VM_BYTECODE_SYSCALL_ARGS);
    if (Log().behaviour)
        return Log().behaviour(args);
    return 0;
}

inline void MakeDirs(const std::string &path) {
    std::string cur;
    for (size_t i = 0; i < path.size(); i++) {
        cur += path[i];
        if (path[i] == '/' && i > 0)
            mkdir(cur.c_str(), 0755);
    }
    mkdir(path.c_str(), 0755);
}

inline void WriteBytes(const std::string &path, const void *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(data, 1, size, f);
    fclose(f);
}

// What one call of a module's vmMain did.
struct vmRun_t {
    int64_t result = 0;
    std::string drop;
    std::vector<std::vector<int64_t>> calls;
    std::vector<uint8_t> data;  // [0, exactDataLength)
    std::vector<uint8_t> whole; // the whole segment, the program stack's frames too
    bool compiled = false;
};

class VmTest : public ::testing::Test {
  protected:
    std::string home;   // HOME of the engine
    std::string vmDir;  // <homepath>/vtmod/vm
    std::string modDir; // <homepath>/vtmod

    void SetUp() override { Start(""); }

    void Start(const std::string &extra) {
        home = VT_TestTempDir("vt-vm");
        setenv("HOME", home.c_str(), 1);
        // A base folder of our own with the one file start-up needs.
        MakeDirs(home + "/base/vtmod");
        WriteBytes(home + "/base/vtmod/default.cfg", "// vm tests\n", 12);
        std::string line = "+set dedicated 1 +set fs_basepath " + home + "/base +set fs_homepath " + home +
                           "/home " + extra;
        Com_Startup(strdup(line.c_str()));
        modDir = std::string(Cvar_StringValue("fs_homepath")) + "/vtmod";
        vmDir = modDir + "/vm";
        MakeDirs(vmDir);
        Log() = syscallLog_t{};
    }

    void TearDown() override {
        VM_ForceUnloadOn();
        VM_FreeAllSlots();
        VM_ForceUnloadOff();
    }

    // Assembles and writes vm/<name>.vvm (and .jts/.map); fails the test on an assembler error.
    vmaResult_t Write(const char *name, const std::string &source, vmaOptions_t opt = {}) {
        vmaResult_t r;
        bool ok = VMA_Assemble(source, opt, &r);
        EXPECT_TRUE(ok) << r.error;
        WriteImage(name, r.image);
        if (!r.jts.empty())
            WriteBytes(vmDir + "/" + name + ".jts", r.jts.data(), r.jts.size());
        WriteBytes(vmDir + "/" + name + ".map", r.map.data(), r.map.size());
        return r;
    }
    void WriteImage(const char *name, const std::vector<uint8_t> &image) {
        WriteBytes(vmDir + "/" + name + ".vvm", image.data(), image.size());
    }

    vmSlot_t *Create(int slot, int mode = VMRUN_INTERPRET) {
        return VM_Create(slot, LoggingSyscall, nullptr, mode);
    }

    // Assembles a game module, creates it interpreted and calls entry 0.
    vmSlot_t *Load(const std::string &source, vmaOptions_t opt = {}) {
        Write("vagame", source, opt);
        return Create(VM_SLOT_GAME);
    }

    // Runs a call and returns the drop message, or "" when none was raised.
    std::string DropOf(const std::function<void()> &fn) {
        Com_ResetErrorState(); // a series of quick drops would turn fatal
        try {
            fn();
        } catch (const comAbort_t &) {
            return Com_LastErrorText();
        }
        return "";
    }

    // src as the game module in mode with vm_rtChecks at checks, vmMain(0, args) called once, then the
    // module unloaded and the hunk cleared (thousands of loads in one test).
    vmRun_t RunOnce(const std::string &src, int mode, int checks, std::vector<int> args, vmaOptions_t opt = {}) {
        Cvar_Store("vm_rtChecks", std::to_string(checks).c_str(), true);
        Write("vagame", src, opt);
        vmRun_t out;
        vmSlot_t *vm = Create(VM_SLOT_GAME, mode);
        EXPECT_NE(vm, nullptr) << src;
        if (!vm)
            return out;
        out.compiled = vm->compiled != 0;
        Log().calls.clear();
        args.resize(3);
        out.drop = DropOf([&] { out.result = VM_Call(vm, 3, 0, args[0], args[1], args[2]); });
        out.calls = Log().calls;
        if (vm->dataBase) {
            out.data.assign(vm->dataBase, vm->dataBase + vm->exactDataLength);
            out.whole.assign(vm->dataBase, vm->dataBase + vm->dataMask + 1);
        }
        VM_ForceUnloadOn();
        VM_Free(vm);
        VM_ForceUnloadOff();
        Hunk_Clear();
        return out;
    }
};

} // namespace vmtest
