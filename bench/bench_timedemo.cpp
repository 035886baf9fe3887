// The client's end-to-end benchmark: a demo recorded from a local game, played with "timedemo 1" by the real
// program (one drawn frame per 50 ms of demo time, as fast as it goes) with our renderer under Xvfb and
// headless, beside parsing the same demo's messages alone in this process. Frames per second of the first two
// against snapshots parsed per second of the last give the share of a frame that is not parsing.
#include <benchmark/benchmark.h>

#include "client/cl_connect.h"
#include "client/cl_demo.h"
#include "client/cl_netchan.h"
#include "client/cl_parse.h"
#include "client/cl_state.h"
#include "server/sv_public.h"
#include "client_process.h"
#include "shell/sh_public.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "../tests/vt_tempdir.h"
#include "../tests/vt_xvfb.h"

namespace {

const char *const demoName = "benchdemo.dm_68";
std::string demoBytes; // the recorded file

// Plays a local game in the real program for a few seconds of recording and keeps the file.
bool BENCH_RecordDemo(std::string *why) {
    if (!demoBytes.empty())
        return true;
    clientProcess_t cp;
    if (!CP_Start(&cp, {"+set", "r_headless", "1", "+set", "sv_pure", "0", "+set", "vm_cgame", "0", "+map",
                        "svtest"})) {
        *why = "the client did not start";
        return false;
    }
    if (!CP_WaitFor(&cp, "cgame: command 1 print tgpong", 30000)) {
        *why = "the local game did not start: " + CP_Stop(&cp);
        return false;
    }
    bool recorded = CP_RecordDemo(&cp, "benchdemo", "vtmod", demoName, 8000, &demoBytes, why);
    CP_Stop(&cp);
    return recorded;
}


// One time demo in the real program; its frame count and frames per second from the line it prints.
bool BENCH_TimeDemo(bool windowed, int *frames, double *seconds, std::string *why) {
    clientProcess_t cp;
    cp.home = VT_TestTempDir("vt-bench-timedemo");
    std::string demos = cp.home + "/vtmod/demos";
    if (system(("mkdir -p '" + demos + "'").c_str()) != 0) {
        *why = "no home folder";
        return false;
    }
    std::ofstream(demos + "/" + demoName, std::ios::binary) << demoBytes;
    std::vector<std::string> extra = {"+set", "vm_cgame", "0", "+set", "timedemo", "1"};
    if (windowed) {
        VT_UseSoftwareDisplay(VT_ProcessXvfb());
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        extra.insert(extra.end(), {"+set", "r_mode", "3", "+set", "r_fullscreen", "0", "+set", "r_allowSoftwareGL",
                                   "1", "+set", "r_headless", "0"});
    } else {
        unsetenv("DISPLAY");
        extra.insert(extra.end(), {"+set", "r_headless", "1"});
    }
    extra.insert(extra.end(), {"+demo", demoName});
    bool started = CP_Start(&cp, extra);
    // The frame-rate line comes just before the end, and not at all when no millisecond went by.
    bool ended = started && CP_WaitFor(&cp, "CL_NextDemo", 120000);
    const std::string out = CP_Plain(CP_Stop(&cp));
    size_t at = out.find(" seconds: ");
    if (ended && at == std::string::npos) {
        *why = "the demo played in under a millisecond: nothing is drawn";
        return false;
    }
    if (!ended || at == std::string::npos) {
        *why = "no frame-rate line: " + out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
        for (char &c : *why)
            c = c == '\n' ? '|' : c;
        return false;
    }
    size_t line = out.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    while (line < at && (out[line] < '0' || out[line] > '9'))
        line++;
    *frames = atoi(out.c_str() + line);
    // The seconds are printed to two decimals only: the time comes from the rate.
    double fps = atof(out.c_str() + at + strlen(" seconds: "));
    *seconds = fps > 0 ? *frames / fps : 0;
    if (*frames > 0 && *seconds > 0)
        return true;
    *why = "unreadable frame-rate line: " + out.substr(line, out.find('\n', at) - line);
    return false;
}

void BENCH_TimeDemoRun(benchmark::State &state, bool windowed) {
    std::string why;
    if (!BENCH_RecordDemo(&why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    if (windowed && VT_ProcessXvfb().empty()) {
        state.SkipWithError("Xvfb is not installed (scripts/deps installs xvfb)");
        return;
    }
    int totalFrames = 0;
    double totalSeconds = 0;
    for (auto _ : state) {
        int frames = 0;
        double seconds = 0;
        if (!BENCH_TimeDemo(windowed, &frames, &seconds, &why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(seconds);
        totalFrames += frames;
        totalSeconds += seconds;
    }
    state.counters["frames"] = (double)totalFrames / (double)state.iterations();
    state.counters["fps"] = (double)totalFrames / totalSeconds;
}
void BM_TimeDemoUnderXvfb(benchmark::State &state) { BENCH_TimeDemoRun(state, true); }
void BM_TimeDemoHeadless(benchmark::State &state) { BENCH_TimeDemoRun(state, false); }
BENCHMARK(BM_TimeDemoUnderXvfb)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeDemoHeadless)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// -- parsing alone --------------------------------------------------------------------------------

struct demoRecord_t {
    int sequence;
    std::string message;
};
std::vector<demoRecord_t> records; // after the gamestate's
clientConnection_t connectionAfterGamestate;
clientParse_t parseAfterGamestate;

void BENCH_NoServer(const netAddress_t *, msg_t *) {}

// The demo's records, and the client's state after parsing its first (the gamestate) in this process.
bool BENCH_PrepareParse(std::string *why) {
    if (!records.empty())
        return true;
    std::vector<demoRecord_t> all;
    for (size_t at = 0; at + 8 <= demoBytes.size();) {
        int32_t sequence, length;
        memcpy(&sequence, demoBytes.data() + at, 4);
        memcpy(&length, demoBytes.data() + at + 4, 4);
        at += 8;
        if (length < 0 || at + (size_t)length > demoBytes.size())
            break;
        all.push_back({sequence, demoBytes.substr(at, (size_t)length)});
        at += (size_t)length;
    }
    if (all.size() < 2) {
        *why = "the demo holds no messages";
        return false;
    }
    std::string home = VT_TestTempDir("vt-bench-timedemo-parse");
    setenv("HOME", home.c_str(), 1);
    std::string line = "+set dedicated 0 +set fs_basepath " SV_CONTENT_DIR " +set fs_homepath " + home +
                       " +set developer 0 +set net_enabled 0 +set vm_game 0 +set vm_cgame 0 +set r_headless 1";
    Com_Startup(strdup(line.c_str()));
    // The client as a demo leaves it once the gamestate is read: linked to no server, parsing.
    clientPhase.state = PHASE_LINKED;
    clientDemo.demoPlaying = 1;
    static uint8_t buffer[NET_RECV_BUFFER_BYTES];
    memcpy(buffer, all[0].message.data(), all[0].message.size());
    msg_t m;
    MSG_Setup(&m, buffer, sizeof(buffer));
    m.size = (int)all[0].message.size();
    clientChannel.serverMessageSequence = all[0].sequence;
    CL_ParseServerMessage(&m);
    connectionAfterGamestate = clientConnection;
    parseAfterGamestate = clientParse;
    records.assign(all.begin() + 1, all.end());
    return true;
}

void BM_ParseTheDemoAlone(benchmark::State &state) {
    std::string why;
    if (!BENCH_RecordDemo(&why) || !BENCH_PrepareParse(&why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    clientConnection = connectionAfterGamestate;
    clientParse = parseAfterGamestate;
    static uint8_t buffer[NET_RECV_BUFFER_BYTES];
    int pass = 0;
    int64_t snapshots = 0;
    for (auto _ : state) {
        // Sequence numbers move on by a pass each time, so the bases of the pass before stay out of reach.
        int shift = ++pass * 100000;
        for (const demoRecord_t &r : records) {
            memcpy(buffer, r.message.data(), r.message.size());
            msg_t m;
            MSG_Setup(&m, buffer, sizeof(buffer));
            m.size = (int)r.message.size();
            clientChannel.serverMessageSequence = r.sequence + shift;
            clientChannel.reliableAcknowledge = 0;
            CL_ParseServerMessage(&m);
            snapshots += (clientParse.parseEvents & 2) != 0;
        }
    }
    state.counters["snapshots/s"] = benchmark::Counter((double)snapshots, benchmark::Counter::kIsRate);
    state.counters["messages"] = (double)records.size();
}
BENCHMARK(BM_ParseTheDemoAlone)->Unit(benchmark::kMillisecond);

} // namespace
