// The client fetching the map's package from the HTTP address its server announces, served by a small
// HTTP server of the test's own on 127.0.0.1: a good package (directly and through a redirect), and the
// answers that must leave nothing behind: a 404, a redirect to another protocol, a body that is no
// package, a body cut short, a package the server does not reference, and bodies past the size and
// free-space limits. A transfer library with missing entry points is refused and the package comes over
// the game connection instead.
#include <gtest/gtest.h>

#include "client_process.h"
#include "download_fixture.h"
#include "server_process.h"
#include "zipwriter.h"

#include "common/common.h"
#include "network/net_msg.h"
#include "vt_wireops.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace dltest;

// The names in a folder that end in ".tmp".
int TempFiles(const std::string &folder) {
    // A folder that cannot be opened counts as zero, so a caller who expects no leftovers also
    // passes when the folder was not created at all.
    int n = 0;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            // The size test runs first, so the start position handed to compare cannot wrap below
            // zero. For "svtest.pkv.tmp", 14 characters, the comparison starts at 10 and adds 1; a
            // file named just ".tmp" is not counted.
            n += name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
        }
        closedir(d);
    }
    return n;
}

// Serves <root>/<mode>/vtmod/svtest.pkv by mode; writes its port to <root>/port and each path asked for to
// <root>/requests.
const char *const SERVER_SCRIPT = R"PY(
import http.server, os, sys
root = sys.argv[1]
package = open(os.path.join(root, 'good.pkv'), 'rb').read()
other = open(os.path.join(root, 'other.pkv'), 'rb').read()
class Handler(http.server.BaseHTTPRequestHandler):
    def send_body(self, body, length=None):
        self.send_response(200)
        self.send_header('Content-Length', str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        with open(os.path.join(root, 'requests'), 'a') as f:
            f.write(self.path + '\n')
        mode = self.path.split('/')[1]
        if mode == 'good':
            self.send_body(package)
        elif mode == 'redirect':
            self.send_response(302)
            self.send_header('Location', '/good/vtmod/svtest.pkv')
            self.send_header('Content-Length', '0')
            self.end_headers()
        elif mode == 'fileredirect':
            self.send_response(302)
            self.send_header('Location', 'file://' + os.path.join(root, 'good.pkv'))
            self.send_header('Content-Length', '0')
            self.end_headers()
        elif mode == 'nonzip':
            self.send_body(b'<html><body>not a package at all, just a page</body></html>')
        elif mode == 'short':
            self.send_body(package[:len(package) // 2], len(package))
            self.close_connection = True
        elif mode in ('cd', 'cdbad'):
            name = 'renamed.pkv' if mode == 'cd' else '../evil.pkv'
            self.send_response(200)
            self.send_header('Content-Disposition', 'attachment; filename="%s"' % name)
            self.send_header('Content-Length', str(len(package)))
            self.end_headers()
            self.wfile.write(package)
        elif mode == 'other':
            self.send_body(other)
        elif mode in ('huge', 'endless'):
            # A package head, then zeros: 3 GB announced, or no length and 5 MB sent.
            self.send_response(200)
            if mode == 'huge':
                self.send_header('Content-Length', str(3 << 30))
            self.end_headers()
            self.close_connection = True
            try:
                self.wfile.write(package[:4096])
                for i in range(80 if mode == 'endless' else 4000):
                    self.wfile.write(bytes(65536))
            except (BrokenPipeError, ConnectionResetError):
                pass
        else:
            self.send_error(404)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
with open(os.path.join(root, 'port.tmp'), 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(root, 'port.tmp'), os.path.join(root, 'port'))
server.serve_forever()
)PY";

// Owns the Python child that runs SERVER_SCRIPT. Do not copy a started one: both copies would hold
// the same pid, and the second destructor would signal a process number that has been given back
// already.
struct httpServer_t {
    // Stays at -1 until fork. The destructor tests for a positive value because kill() takes 0 and
    // -1 as whole groups of processes, not as a single child.
    int pid = -1;
    int port = 0;
    std::string root;
    ~httpServer_t() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            // Blocks until the child has gone, so no zombie stays behind for the rest of the test
            // run.
            waitpid(pid, nullptr, 0);
        }
    }
    // The script and both packages are written before the fork because the script opens the
    // packages as soon as it starts. A true result means that the server is bound and its port is
    // known; the destructor cleans up after a failed start as well.
    bool Start(const std::string &good, const std::string &other) {
        root = VT_TestTempDir("vt-e2e-http");
        if (!VT_WriteFile(root + "/server.py", SERVER_SCRIPT) || !VT_WriteFile(root + "/good.pkv", good) ||
            !VT_WriteFile(root + "/other.pkv", other))
            return false;
        pid = fork();
        // The child turns into the interpreter. The line after execlp is reached only if that
        // fails, and _exit skips the exit handlers and buffered output the child inherited from
        // the test program.
        if (pid == 0) {
            std::string script = root + "/server.py";
            execlp("python3", "python3", script.c_str(), root.c_str(), (char *)nullptr);
            _exit(127);
        }
        // The script lets the system pick a port and renames port.tmp to port once the number is
        // written, so a half-written number is not seen here. Text without a number gives 0 and
        // the loop goes on, for about 5 seconds (100 times 50 ms), before Start reports failure.
        for (int i = 0; i < 100 && !port; i++) {
            usleep(50 * 1000);
            port = atoi(VT_ReadFile(root + "/port").c_str());
        }
        return port > 0;
    }
};

// The parts of one download test. The web server ends with the struct through its destructor,
// while the tests stop the game server themselves with SP_Stop, which also hands them its log.
struct httpSetup_t {
    std::string serverHome;
    std::string package;
    httpServer_t web;
    serverProcess_t sp;
};

// The web server has to come first, since the port it was given goes into the address the game
// server announces. Its second package is made with 22 instead of 21, and the "other" mode sends
// that one in place of the package the game server holds.
bool StartBoth(httpSetup_t *d, const char *mode) {
    d->serverHome = VT_TestTempDir("vt-e2e-clhttp");
    mkdir((d->serverHome + "/vtmod").c_str(), 0755);
    d->package = MapPackage(300 * 1024, 21);
    if (!VT_WriteFile(d->serverHome + "/vtmod/svtest.pkv", d->package) ||
        !d->web.Start(d->package, MapPackage(300 * 1024, 22)))
        return false;
    // The mode becomes the first element of the path. A request for /short/vtmod/svtest.pkv is
    // split at the slashes by the script, and element 1, "short", picks the answer.
    std::string url = "http://127.0.0.1:" + std::to_string(d->web.port) + "/" + mode + "/";
    return SP_Start(&d->sp, "127.0.0.1",
                    {"+set", "fs_homepath", d->serverHome, "+set", "sv_noReferencedPaks", "0", "+set",
                     "sv_allowDownload", "1", "+set", "sv_dlURL", url, "+set", "developer", "1"});
}


} // namespace

// Both modes end with the same bytes in the same place: "redirect" answers 302 with a location
// under /good/, so the client has to follow it to get the package. Each mode gets new servers and
// a new client.
TEST(ClientHttpDownload, FetchesTheMapPackageAndJoinsAgain) {
    for (const char *mode : {"good", "redirect"}) {
        httpSetup_t d;
        ASSERT_TRUE(StartBoth(&d, mode)) << mode << SP_Stop(&d.sp);
        clientProcess_t cp;
        ASSERT_TRUE(CP_Start(&cp, {"+connect", Address(d.sp)}));
        EXPECT_TRUE(CP_WaitFor(&cp, "Loading \"libcurl.so.4\"...", 20000)) << mode << CP_Stop(&cp);
        ASSERT_TRUE(CP_WaitFor(&cp, "vtmod/download/svtest.pkv downloaded", 30000))
            << mode << CP_Stop(&cp) << SP_Stop(&d.sp);
        // The waits below start at this position, so LOADING counts only when it is printed after
        // the download has finished.
        size_t mark = cp.out.find("svtest.pkv downloaded");
        ASSERT_TRUE(CP_WaitFor(&cp, LOADING, 20000, mark)) << mode << CP_Stop(&cp) << SP_Stop(&d.sp);
        // Lists the cl_download variables; the package's exact size in bytes must appear among
        // them, which shows that the progress values followed the transfer to its end.
        CP_Type(&cp, "cvarlist cl_download*");
        EXPECT_TRUE(CP_WaitFor(&cp, std::to_string(d.package.size()), 5000, mark)) << mode << " progress";
        EXPECT_EQ(VT_ReadFile(cp.home + "/vtmod/download/svtest.pkv"), d.package) << mode;
        EXPECT_FALSE(Exists(cp.home + "/vtmod/download/svtest.pkv.tmp")) << mode;
        std::string log = SP_Stop(&d.sp);
        std::string out = CP_Stop(&cp);
        // The client left for the transfer and came back; the server never sent the file itself.
        EXPECT_NE(log.find(": disconnect"), std::string::npos) << log;
        EXPECT_EQ(log.find("clientDownload"), std::string::npos) << log;
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << mode << out;
    }
}

// Every case starts its own pair of servers and its own client, waits for the message that names
// the reason, and then checks that neither the package nor its temporary file is on disk.
TEST(ClientHttpDownload, FailedTransfersLeaveNothingBehind) {
    struct caseDef_t {
        const char *mode;
        const char *said;
        // Extra command line words for the client, used by the cases that lower or raise a limit.
        std::vector<std::string> settings;
    };
    // "huge" announces 3 << 30 = 3221225472 bytes, so the length alone is enough to refuse it.
    // "endless" announces none and sends 4096 + 80 * 65536 = 5246976 bytes, which passes the 2 MB
    // limit on the way. The last case serves a good package, so the refusal can only come from the
    // demand for free space.
    const caseDef_t cases[] = {
        {"missing", "Code: 404 URL: http://127.0.0.1:", {}},
        {"fileredirect", "Download Error: Unsupported protocol Code: 302", {}},
        {"nonzip", "CL_cURL_CallbackWrite: invalid pak signature for vtmod/download/svtest.pkv", {}},
        {"short", "Download Error: Transferred a partial file", {}},
        {"other", "Incorrect checksum for file: vtmod/download/svtest.pkv", {}},
        // Refused before a byte is stored, and while the bytes come.
        {"huge", "Download of vtmod/download/svtest.pkv refused: 3221225472 bytes is more than cl_dlMaxSize (1024 MB)",
         {}},
        {"endless", "bytes is more than cl_dlMaxSize (2 MB)", {"+set", "cl_dlMaxSize", "2"}},
        {"good", "cl_dlMinFreeSpace keeps 2000000000 MB free", {"+set", "cl_dlMinFreeSpace", "2000000000"}},
    };
    for (const caseDef_t &c : cases) {
        httpSetup_t d;
        ASSERT_TRUE(StartBoth(&d, c.mode)) << c.mode << SP_Stop(&d.sp);
        clientProcess_t cp;
        std::vector<std::string> args = c.settings;
        // Appended last, so the limits stand on the command line ahead of the connect that starts
        // the transfer.
        args.insert(args.end(), {"+connect", Address(d.sp)});
        ASSERT_TRUE(CP_Start(&cp, args));
        EXPECT_TRUE(CP_WaitFor(&cp, c.said, 30000)) << c.mode << "\n" << CP_Stop(&cp) << SP_Stop(&d.sp);
        // The message may be printed before the client has finished with its files; the pause lets
        // it remove them, or store them by mistake, before the checks look.
        usleep(300 * 1000);
        EXPECT_FALSE(Exists(cp.home + "/vtmod/download/svtest.pkv")) << c.mode;
        EXPECT_FALSE(Exists(cp.home + "/vtmod/download/svtest.pkv.tmp")) << c.mode;
        // Without this the two checks above would also pass if the client kept its files somewhere
        // else.
        EXPECT_TRUE(Exists(cp.home + "/vtmod")) << "the home folder is there to look in";
        SP_Stop(&d.sp);
        std::string out = CP_Stop(&cp);
        EXPECT_EQ(out.find("svtest.pkv downloaded"), std::string::npos) << c.mode;
    }
}

// The web server would deliver the package in "good" mode, so nothing but the refused library
// keeps the client from using it. The three messages follow the refusal step by step, and the
// download then has to succeed by the other route.
TEST(ClientHttpDownload, AnIncompleteLibraryFallsBackToTheGameConnection) {
    httpSetup_t d;
    ASSERT_TRUE(StartBoth(&d, "good")) << SP_Stop(&d.sp);
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, {"+set", "cl_cURLLib", VT_FAKE_CURL, "+connect", Address(d.sp)}));
    EXPECT_TRUE(CP_WaitFor(&cp, "Can't load symbol curl_easy_init", 20000)) << CP_Stop(&cp);
    EXPECT_TRUE(CP_WaitFor(&cp, "FAIL One or more symbols not found", 5000)) << CP_Stop(&cp);
    EXPECT_TRUE(CP_WaitFor(&cp, "WARNING: could not load cURL library", 5000)) << CP_Stop(&cp);
    ASSERT_TRUE(CP_WaitFor(&cp, "vtmod/download/svtest.pkv downloaded", 60000)) << CP_Stop(&cp) << SP_Stop(&d.sp);
    EXPECT_TRUE(CP_WaitFor(&cp, LOADING, 20000)) << CP_Stop(&cp);
    EXPECT_EQ(VT_ReadFile(cp.home + "/vtmod/download/svtest.pkv"), d.package);
    std::string log = SP_Stop(&d.sp);
    CP_Stop(&cp);
    // The game server logs this when it has sent the file itself, which tells this route apart
    // from an HTTP transfer that leaves the same file on the client.
    EXPECT_NE(log.find("file \"vtmod/svtest.pkv\" completed"), std::string::npos) << log;
}

// One client runs through the whole table without a game server, so the cases build on each other:
// files stored by an earlier one stay, and so does the last address set. Their order matters.
TEST(ClientHttpDownload, TheDownloadCommandFetchesFromTheClientsOwnAddress) {
    httpServer_t web;
    std::string package = MapPackage(200 * 1024, 31);
    ASSERT_TRUE(web.Start(package, package));
    std::string base = "http://127.0.0.1:" + std::to_string(web.port);
    clientProcess_t cp;
    // The script looks at the first path element and not at the file name, so "good" answers with
    // the package whatever the client puts in place of %1.
    ASSERT_TRUE(CP_Start(&cp, {"+set", "cl_dlURL", base + "/good/vtmod/%1.pkv"}));
    ASSERT_TRUE(CP_WaitFor(&cp, "Client Initialization Complete", 20000)) << CP_Stop(&cp);
    std::string folder = cp.home + "/vtmod/download";
    struct caseDef_t {
        std::string url; // empty: keep the last one
        const char *typed;
        const char *said;
        // When null, the case checks just the message and that no temporary file is left.
        const char *stored; // the package that must now exist, or null
    };
    // The "dlmap" case needs the file stored by the one before it. In the "cd" case the name from
    // the reply's header wins over the typed one, and in "cdbad" the header's name would lead out
    // of the folder. The last three are turned down for what was typed, with the previous case's
    // address still set.
    const caseDef_t cases[] = {
        {"", "download svtest", "svtest downloaded", "svtest.pkv"},
        // A map a download holds is there already, whichever server it serves.
        {"", "dlmap svtest", "map svtest already exists in download/svtest.pkv", "svtest.pkv"},
        {base + "/cd/vtmod/%1.pkv", "download vtmod/other.pkv", "renamed downloaded", "renamed.pkv"},
        {base + "/cdbad/vtmod/%1.pkv", "download third", "Com_DL_HeaderCallback: bad file name '../evil.pkv'",
         nullptr},
        {base + "/nonzip/vtmod/%1.pkv", "download fourth", "invalid pak signature for fourth.", nullptr},
        {base + "/missing/vtmod/%1.pkv", "download fifth", "Code: 404", nullptr},
        {base + "/fileredirect/vtmod/%1.pkv", "download sixth", "Download Error: ", nullptr},
        {"", "download bad:name", "invalid file name: 'bad:name'.", nullptr},
        {"", "download .pkv", "empty filename after extension strip.", nullptr},
        {"", "download", "usage: download <mapname>", nullptr},
    };
    for (const caseDef_t &c : cases) {
        if (!c.url.empty())
            CP_Type(&cp, "set cl_dlURL \"" + c.url + "\"");
        // Taken before the command is typed, so a message from an earlier case cannot satisfy this
        // one.
        size_t mark = cp.out.size();
        CP_Type(&cp, c.typed);
        EXPECT_TRUE(CP_WaitFor(&cp, c.said, 20000, mark)) << c.typed << "\n" << cp.out.substr(mark);
        usleep(200 * 1000);
        if (c.stored) {
            EXPECT_EQ(VT_ReadFile(folder + "/" + c.stored), package) << c.typed;
        }
        // Checked after successes and failures alike, so a leftover is reported at the case that
        // made it.
        EXPECT_EQ(TempFiles(folder), 0) << c.typed;
    }
    // "../evil.pkv" seen from vtmod/download is vtmod/evil.pkv, so this is where the file would be
    // if the header's name had been followed.
    EXPECT_FALSE(Exists(cp.home + "/vtmod/evil.pkv"));
    EXPECT_FALSE(Exists(folder + "/third.pkv"));
    EXPECT_FALSE(Exists(folder + "/fourth.pkv"));
    // Fetched again, the package keeps its place and the new copy carries the old one's checksum.
    CP_Type(&cp, "set cl_dlURL \"" + base + "/good/vtmod/%1.pkv\"");
    // "svtest downloaded" is in the output already, from the first case, so the search has to
    // start behind it.
    size_t mark = cp.out.size();
    CP_Type(&cp, "download svtest");
    EXPECT_TRUE(CP_WaitFor(&cp, "svtest downloaded", 20000, mark)) << cp.out.substr(mark);
    usleep(200 * 1000);
    // Counts names that begin with "svtest.": rfind with position 0 can match at the start only.
    // The expected 2 are svtest.pkv and the copy with the checksum in its name; 1 would mean that
    // the second fetch replaced the first.
    int copies = 0;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            copies += std::string(e->d_name).rfind("svtest.", 0) == 0;
        closedir(d);
    }
    EXPECT_EQ(copies, 2);
    std::string out = CP_Stop(&cp);
    // The search is case sensitive, so the "Download Error:" lines that the refused cases print on
    // purpose do not count.
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

// No game server takes part, so there is no second route and the command has to end with an error.
// The text differs slightly from the one printed while connecting: here "FAIL:" has a colon.
TEST(ClientHttpDownload, TheDownloadCommandRefusesAnIncompleteLibrary) {
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, {"+set", "cl_cURLLib", VT_FAKE_CURL, "+set", "cl_dlURL", "http://127.0.0.1:9/%1"}));
    ASSERT_TRUE(CP_WaitFor(&cp, "Client Initialization Complete", 20000)) << CP_Stop(&cp);
    CP_Type(&cp, "download svtest");
    EXPECT_TRUE(CP_WaitFor(&cp, "FAIL: One or more symbols not found", 10000)) << CP_Stop(&cp);
    EXPECT_TRUE(CP_WaitFor(&cp, "Error initializing cURL library", 5000)) << CP_Stop(&cp);
    CP_Stop(&cp);
}

namespace {

// A classic demo of one gamestate for a map the client does not have, then its end.
std::string DemoOfMissingMap(const char *map) {
    // Static, so each call reuses the same buffer. The bytes are copied into the returned string
    // before another call can overwrite them.
    static uint8_t data[16384];
    msg_t m;
    MSG_Setup(&m, data, sizeof(data));
    MSG_SetBitMode(&m);
    MSG_PutLong(&m, 0);
    MSG_PutByte(&m, svc_gamestate);
    MSG_PutLong(&m, 0);
    // With sv_allowDownload at 0 the demo's server offers nothing, which leaves the client's own
    // address as the source of the map.
    const std::string serverInfo = std::string("\\mapname\\") + map + "\\sv_allowDownload\\0";
    const char *const strings[2] = {serverInfo.c_str(), "\\sv_serverid\\7\\sv_pure\\0\\sv_cheats\\1"};
    for (int index = 0; index < 2; index++) {
        MSG_PutByte(&m, svc_configstring);
        MSG_PutShort(&m, index);
        MSG_WriteBigString(&m, strings[index]);
    }
    // This first end mark closes the list of strings; the one after the two numbers closes the
    // message.
    MSG_PutByte(&m, svc_EOF);
    MSG_PutLong(&m, 0);
    MSG_PutLong(&m, 0);
    MSG_PutByte(&m, svc_EOF);
    // Copies the number's four bytes as they lie in memory, so the demo gets the byte order of the
    // machine that runs the test.
    auto Int = [](int32_t v) { return std::string((const char *)&v, 4); };
    // A block is a number, a length and the data; a pair of -1 takes the place of the next number
    // and length. A message of 200 bytes gives a file of 4 + 4 + 200 + 8 = 216.
    return Int(0) + Int(m.size) + std::string((const char *)m.data, (size_t)m.size) + Int(-1) + Int(-1);
}

} // namespace

// The automatic map download from the client's own address, for a server that offers none and names no
// packages: the package is fetched once, and its map plays; one that does not hold the map is not fetched
// again and again, nor kept twice.
TEST(ClientHttpDownload, TheAutomaticMapDownloadFetchesOnce) {
    // Shared by both cases, and its two packages differ in what matters here: "good" answers with
    // the one made by MapPackage, "other" with a valid package whose sole entry is a different
    // map.
    httpServer_t web;
    ASSERT_TRUE(web.Start(MapPackage(100 * 1024, 41),
                          zipw::Build({zipw::Entry("maps/elsewhere.bsp", std::string(4096, 'e'), 0)})));
    const struct {
        const char *mode, *said;
        bool plays;
    } cases[] = {
        {"good", "svtest downloaded", true},
        {"other", "svtest.pkv was downloaded for this server already and holds no maps/svtest.bsp", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // The script appends to this file and creates it again when needed. Without the removal
        // the second case would count the first one's request too.
        unlink((web.root + "/requests").c_str());
        serverProcess_t sp;
        ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "sv_allowDownload", "0"})) << SP_Stop(&sp);
        clientProcess_t cp;
        const std::string url = "http://127.0.0.1:" + std::to_string(web.port) + "/" + c.mode + "/%1.pkv";
        ASSERT_TRUE(CP_Start(&cp, {"+set", "fs_basepath", BaseWithoutTheMap(), "+set", "vm_cgame", "0", "+set",
                                   "cl_mapAutoDownload", "1", "+set", "cl_dlURL", url, "+connect", Address(sp)}));
        ASSERT_TRUE(CP_WaitFor(&cp, c.said, 30000)) << CP_Stop(&cp) << SP_Stop(&sp);
        if (c.plays) {
            EXPECT_TRUE(CP_WaitFor(&cp, "cgame: in game", 30000)) << CP_Plain(cp.out);
            EXPECT_EQ(cp.out.find("not fetched again"), std::string::npos) << CP_Plain(cp.out);
        }
        // The text is one the client does not print, so the call runs its full 2500 ms while it
        // goes on collecting output. Its result is ignored on purpose.
        CP_WaitFor(&cp, "\x01never", 2500); // a second fetch would have begun by now
        CP_Quit(&cp);
        std::string out = cp.out;
        SP_Stop(&sp);
        const std::string asked = VT_ReadFile(web.root + "/requests");
        // The script writes one line per GET, so one newline means one fetch.
        EXPECT_EQ(std::count(asked.begin(), asked.end(), '\n'), 1) << asked << CP_Plain(out);
        std::vector<std::string> stored;
        if (DIR *d = opendir((cp.home + "/vtmod/download").c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    stored.push_back(e->d_name);
            closedir(d);
        }
        // Any second name fails the comparison, be it another copy or a temporary file. With a
        // single name, the order in which readdir returns entries does not matter.
        EXPECT_EQ(stored, std::vector<std::string>{"svtest.pkv"});
        // Compares two truths: the complaint must be missing when the map plays and must be
        // present when the package did not hold it.
        EXPECT_EQ(out.find("couldn't load maps/svtest.bsp") == std::string::npos, c.plays) << CP_Plain(out);
        CP_Stop(&cp);
    }
}

// A demo of a map the client lacks: with cl_mapAutoDownload the map comes over HTTP first, and only then does
// the demo go on into the client game (not read to its end while the transfer runs).
TEST(ClientHttpDownload, ADemoWaitsForItsMapToArrive) {
    // The real map is packed under a new name, so the client lacks "dlmaptest" but can load it
    // once it has arrived.
    const std::string bsp = VT_ReadFile(std::string(SV_CONTENT_DIR) + "/vtmod/maps/svtest.bsp");
    ASSERT_FALSE(bsp.empty());
    const std::string package = zipw::Build({zipw::Entry("maps/dlmaptest.bsp", bsp, 0)});
    httpServer_t web;
    ASSERT_TRUE(web.Start(package, package));
    clientProcess_t cp;
    // Set before CP_Start, so the demo already lies in the client's home when the program starts.
    cp.home = VT_TestTempDir("vt-e2e-cldemo");
    mkdir((cp.home + "/vtmod").c_str(), 0755);
    mkdir((cp.home + "/vtmod/demos").c_str(), 0755);
    ASSERT_TRUE(VT_WriteFile(cp.home + "/vtmod/demos/needsmap.dm_71", DemoOfMissingMap("dlmaptest")));
    const std::string url = "http://127.0.0.1:" + std::to_string(web.port) + "/good/%1.pkv";
    ASSERT_TRUE(CP_Start(&cp, {"+set", "cl_mapAutoDownload", "1", "+set", "cl_dlURL", url}));
    ASSERT_TRUE(CP_WaitFor(&cp, "----- Client Initialization Complete -----", 20000)) << CP_Stop(&cp);
    CP_Type(&cp, "demo needsmap");
    ASSERT_TRUE(CP_WaitFor(&cp, "dlmaptest downloaded", 30000)) << CP_Stop(&cp);
    // Splits the output in two: the client game must start behind this point, and the last check
    // makes sure that it did not start ahead of it.
    size_t mark = cp.out.find("dlmaptest downloaded");
    EXPECT_TRUE(CP_WaitFor(&cp, LOADING, 20000, mark)) << CP_Stop(&cp);
    EXPECT_EQ(VT_ReadFile(cp.home + "/vtmod/download/dlmaptest.pkv"), package);
    std::string out = CP_Stop(&cp);
    EXPECT_EQ(out.substr(0, mark).find(LOADING), std::string::npos) << "the client game waited for the map\n" << out;
}

