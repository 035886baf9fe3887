// Command line of the scripted client: testclient <host> <port> getinfo|getstatus|join [seconds] [legacy]
#include "testclient.h"

#include "common/common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: testclient <host> <port> getinfo|getstatus|join [seconds] [legacy]\n");
        return 2;
    }
    testClient_t *tc = new testClient_t;
    tc->legacy = argc > 5 && !strcmp(argv[5], "legacy");
    if (!TC_Open(tc, argv[1], atoi(argv[2]))) {
        fprintf(stderr, "%s\n", tc->error.c_str());
        return 1;
    }
    std::string what = argv[3];
    if (what == "getinfo" || what == "getstatus") {
        std::string reply = TC_Query(tc, what + " probe", 2000);
        bool ok = !reply.empty();
        if (ok)
            printf("%s\n", reply.c_str());
        else
            fprintf(stderr, "no answer from %s port %s: is a server running there?\n", argv[1], argv[2]);
        delete tc;
        return ok ? 0 : 1;
    }
    if (what != "join")
        return 2;
    if (!TC_Join(tc, "\\name\\testclient\\rate\\25000")) {
        fprintf(stderr, "%s\n", tc->error.c_str());
        delete tc;
        return 1;
    }
    printf("joined as client %d\n", tc->clientNum);
    printf("start %.1f %.1f %.1f\n", tc->ps.origin[0], tc->ps.origin[1], tc->ps.origin[2]);
    int seconds = argc > 4 ? atoi(argv[4]) : 2;
    for (int i = 0; i < seconds * 20; i++) {
        TC_SendMove(tc, 2, 10, 0);
        TC_Pump(tc, 50);
    }
    printf("origin %.1f %.1f %.1f snapshots %d deltas %d\n", tc->ps.origin[0], tc->ps.origin[1], tc->ps.origin[2],
           tc->snapshots, tc->deltaSnapshots);
    TC_AddCommand(tc, "disconnect");
    for (int i = 0; i < 3; i++)
        TC_SendMove(tc, 0, 0, 0);
    TC_Close(tc);
    delete tc;
    return 0;
}
