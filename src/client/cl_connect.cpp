// From a typed server name to a net channel: the connection phase, "connect",
// "reconnect", the resent requests and every packet that arrives for the client.
#include "client/cl_browser.h"
#include "client/cl_commands.h"
#include "client/cl_connect.h"
#include "client/cl_console.h"
#include "client/cl_demo.h"
#include "client/cl_download.h"
#include "client/cl_frame.h"
#include "client/cl_guid.h"
#include "client/cl_main.h"
#include "client/cl_netchan.h"
#include "client/cl_parse.h"
#include "client/cl_public.h"
#include "client/cl_state.h"
#include "client/cl_ui.h"

#include "server/sv_public.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

// Takes the client from a typed address to a linked net channel and hands on the packets that
// reach it. The connect command parses the address, ends the old connection and picks a starting
// phase; CL_ResendConnect then repeats the request that suits the phase until an answer moves it
// on. A challenge response leads to the challenge phase, and a connect response opens the channel
// and links. From there CL_HandlePacket feeds sequenced packets through the channel to the parser,
// while connectionless ones are dispatched by their first word. The steps share clientPhase and
// clientConnection.
clientPhase_t clientPhase;
clientConnection_t clientConnection;

static const char *const GAME_NAME = "Vantor";

// -- the connection phase ----------------------------------------------------------------------
const char *CL_PhaseName(int phase) {
    // Indexed by the phase's value. No phase has the value 2, so that slot holds its own number to
    // keep the later names in place; the assertion below catches a table that no longer ends at
    // PHASE_MOVIE.
    static constexpr const char *names[] = {"PHASE_UNINIT",    "PHASE_OFFLINE", "2",           "PHASE_DIALING",
                                            "PHASE_CHALLENGE", "PHASE_LINKED",  "PHASE_LOADING", "PHASE_READY",
                                            "PHASE_INGAME",    "PHASE_MOVIE"};
    static_assert(sizeof(names) / sizeof(names[0]) == PHASE_MOVIE + 1);
    return phase >= 0 && phase <= PHASE_MOVIE ? names[phase] : "?";
}

// A connection may end, restart or be replaced (a demo, a cinematic, a local
// map) from any phase; the steps of loading a gamestate come only in order,
// and nothing goes back to the zeroed record. What a server, a demo or a
// module can bring about must be allowed here: a refused change is a fault of
// the client's own.
bool CL_PhaseChangeAllowed(connPhase_t from, connPhase_t to) {
    // Decided by the target first. From PHASE_UNINIT the sole change that passes is to
    // PHASE_OFFLINE, and PHASE_UNINIT as a target falls to the default and is refused.
    switch (to) {
    case PHASE_OFFLINE:
        return true;
    case PHASE_DIALING:
    case PHASE_CHALLENGE:
    case PHASE_LINKED:
    case PHASE_MOVIE:
        return from != PHASE_UNINIT;
    case PHASE_LOADING:
        // A new gamestate or a restart of the client game reloads from any connected phase; a start
        // left pending by a demo's map download runs even when the demo has ended meanwhile.
        return from == PHASE_OFFLINE || from >= PHASE_LINKED;
    case PHASE_READY:
        // The client game's start may have put a full-screen cinematic up, or played one to its end
        // (which leaves the client offline) before it returned.
        return from == PHASE_LOADING || from == PHASE_MOVIE || from == PHASE_OFFLINE;
    case PHASE_INGAME:
        // Strict on purpose of order: a second PHASE_INGAME request while already in game is
        // refused, whereas PHASE_LINKED to PHASE_LINKED passes above.
        return from == PHASE_READY;
    default:
        return false;
    }
}

// The one writer of clientPhase.state.
static void CL_SetPhase(connPhase_t phase) {
    // The result picks the log line and does not stop the write: where Com_Assert does not halt
    // the program, a refused change is logged as a warning and still made.
    const bool allowed = CL_PhaseChangeAllowed(clientPhase.state, phase);
    if (allowed)
        Com_DevPrint("CL_SetPhase: %s -> %s\n", CL_PhaseName(clientPhase.state), CL_PhaseName(phase));
    else
        Com_DevPrint("^3WARNING: CL_SetPhase: %s -> %s is not a change the client makes\n", CL_PhaseName(clientPhase.state),
                     CL_PhaseName(phase));
    Com_Assert(CL_PhaseChangeAllowed(clientPhase.state, phase));
    clientPhase.state = phase;
}

// Each event names what happened, and the phase it leads to is chosen here, so callers need not
// know the order of phases. Every case returns; reaching the assertion at the end means an event
// was added without a phase.
void CL_PhaseRequest(connEvent_t event) {
    switch (event) {
    case CONNEV_CLIENT_STARTED:
    case CONNEV_DEDICATED_MAP:
    case CONNEV_MOVIE_OVER:
        CL_SetPhase(PHASE_OFFLINE);
        return;
    case CONNEV_LOCAL_SERVER_DIALED:
        // Skips PHASE_DIALING, so the next CL_ResendConnect sends "connect" straight away instead
        // of "getchallenge".
        CL_SetPhase(PHASE_CHALLENGE);
        return;
    case CONNEV_LOCAL_MAP_CHANGE:
    case CONNEV_DEMO_STARTED:
    case CONNEV_DOWNLOADS_FIRST:
        CL_SetPhase(PHASE_LINKED);
        return;
    case CONNEV_GAMESTATE_COMPLETE:
    case CONNEV_CGAME_LOADING:
        CL_SetPhase(PHASE_LOADING);
        return;
    case CONNEV_CGAME_READY:
        CL_SetPhase(PHASE_READY);
        return;
    case CONNEV_FIRST_SNAPSHOT:
        CL_SetPhase(PHASE_INGAME);
        return;
    case CONNEV_MOVIE_STARTED:
        CL_SetPhase(PHASE_MOVIE);
        return;
    case CONNEV_SEND_FAILED:
        // Back below the linked phases, so that nothing more is sent on the way out.
        if (clientPhase.state > PHASE_CHALLENGE && clientPhase.state != PHASE_MOVIE)
            CL_SetPhase(PHASE_DIALING);
        return;
    }
    Com_Assert(!"a connection event the client does not know");
}

// Writes the state directly, because CL_PhaseChangeAllowed refuses PHASE_UNINIT as a target. The
// next change has to be to PHASE_OFFLINE.
void CL_ForgetPhase() { clientPhase.state = PHASE_UNINIT; }

// Zeroes the address, the challenge, the timers and the last server print together with the
// records of the other units. The phase is set last, when the old data is already gone, and
// PHASE_OFFLINE is allowed from any phase.
void CL_ForgetConnection() {
    memset(&clientConnection, 0, sizeof(clientConnection));
    CL_ForgetParse();
    CL_ForgetCaptureCarry();
    CL_ForgetChannel();
    CL_ForgetDownloads();
    CL_ForgetDemo();
    CL_SetPhase(PHASE_OFFLINE);
}

// The protocol number the client announces for the current flags.
static int CL_OwnProtocol() {
    // A "protocol" of 68 is reported as 71, as the client can speak both; other values are
    // reported unchanged.
    int p = Cvar_IntValue("protocol");
    return p == 68 ? 71 : p;
}

// Nothing of the present connection is touched until the arguments have passed and the address has
// resolved, so a mistyped name leaves a running game alone.
static void CL_Dial_f() {
    int argc = Cmd_ArgCount();
    if (argc != 2 && argc != 3) {
        Com_Print("usage: connect [-4|-6] <server>\n");
        return;
    }
    int family = ADDR_EITHER_FAMILY;
    // An unknown switch is not fatal: "connect -5 host" warns and goes on with either address
    // family.
    if (argc == 3) {
        const char *f = Cmd_ArgAt(1);
        if (!strcmp(f, "-4"))
            family = ADDR_IP4;
        else if (!strcmp(f, "-6"))
            family = ADDR_IP6;
        else
            Com_Print("^3warning: only -4 or -6 as address type understood.\n");
    }
    char server[4096];
    V_strncpyz(server, Cmd_ArgAt(argc - 1), sizeof(server));
    const char *s = server;
    if (!V_strncmpi(s, "vta:/", 5))
        s += 5;
    while (*s == '/')
        s++;
    char name[4096];
    V_strncpyz(name, s, sizeof(name));
    size_t len = strlen(name);
    if (len && name[len - 1] == '/')
        name[len - 1] = 0;
    if (!name[0])
        return;
    netAddress_t address;
    if (!NET_ParseAddress(name, &address, family)) {
        Com_Print("^3Bad server address - %s\n", name);
        return;
    }
    char args[4352];
    // Joined from the first argument on, so a -4 or -6 is kept for "reconnect". Copied now,
    // because the calls below could run other commands before the text is stored.
    V_strncpyz(args, Cmd_JoinArgs(1), sizeof(args));

    Cvar_Assign("ui_singlePlayerActive", "0");
    clientConnection.serverPrint[0] = 0;
    if (CL_LocalServerRunning() && !strcmp(name, "localhost"))
        SV_StopServer("Server quit");
    // The zero-length server frame gives a local server the chance to act on sv_killserver before
    // the client sets up its new connection.
    Cvar_Assign("sv_killserver", "1");
    SV_AdvanceFrame(0);

    keepGameDir = 1;
    CL_EndConnection(true);
    Con_CloseNow();

    V_strncpyz(cls.serverName, name, sizeof(cls.serverName));
    // Stored after CL_EndConnection, since ending a connection zeroes clientConnection; the local
    // copy in address survives that.
    clientConnection.serverAddress = address;
    // Port 0 means none was typed. The field is in network byte order, hence htons. This comes
    // before the GUID step and the saved address, which both use the text of the completed
    // address.
    if (!clientConnection.serverAddress.port)
        clientConnection.serverAddress.port = htons(DEFAULT_GAME_PORT);
    Com_Print("%s resolved to %s\n", cls.serverName, NET_AddressText(&clientConnection.serverAddress));
    if (Cvar_IntValue("cl_guidServerUniq")) {
        const char *where = NET_AddressText(&clientConnection.serverAddress);
        CL_UpdateGuid(where, (int)strlen(where));
    }
    if (NET_IsLoopback(&clientConnection.serverAddress)) {
        CL_SetPhase(PHASE_CHALLENGE); // a loopback server asks no challenge
    } else {
        CL_SetPhase(PHASE_DIALING);
        // The number goes out with "getchallenge", and the server's answer is expected to echo it;
        // CL_ChallengeResponse compares the two.
        Com_RandomBytes((uint8_t *)&clientConnection.challenge, sizeof(clientConnection.challenge));
    }
    Key_SetCatcherMask(0);
    // Far enough in the past to make the first request due at once: even with elapsedMsec at 0 the
    // difference is 99999, well over RESEND_MSEC.
    clientConnection.lastConnectSend = -99999;
    clientConnection.connectSends = 0;
    Cvar_Assign("cl_reconnectArgs", args);
    Cvar_Assign("cl_currentServerAddress", NET_AddressText(&clientConnection.serverAddress));
}

// Does nothing when no address was saved or when it was plain "localhost".
static void CL_Redial_f() {
    const char *args = Cvar_StringValue("cl_reconnectArgs");
    if (!args[0] || !V_strcmpi(args, "localhost"))
        return;
    // They go back into a command line: a separator would end it there and run what followed.
    if (strpbrk(args, ";\"\n\r")) {
        Com_Print("^3reconnect: the saved address \"%s\" holds a command separator; connect again by hand\n", args);
        return;
    }
    Cvar_Assign("ui_singlePlayerActive", "0");
    // Queued as text instead of calling CL_Dial_f, which reads its arguments from the tokenized
    // command line.
    Cbuf_AddText(Com_FormatTemp("connect %s\n", args));
}

void CL_RegisterConnectCommands() {
    Cmd_AddCommand("connect", CL_Dial_f);
    Cmd_AddCommand("reconnect", CL_Redial_f);
}

void CL_UnregisterConnectCommands() {
    Cmd_DeleteCommand("connect");
    Cmd_DeleteCommand("reconnect");
}

// Builds the "connect" request from the userinfo variables plus the handshake keys. An oversize
// userinfo gives a warning, but the request is sent all the same.
static void CL_SendConnectRequest() {
    char info[2048];
    bool truncated = false;
    V_strncpyz(info, Cvar_InfoText(CVAR_TO_USERINFO, &truncated), sizeof(info));
    // Makes room for the keys added below: at 947 characters, 64 are left up to the 1011 that
    // still count as sound. Dropping either key counts as truncation, so the flag at the end stays
    // raised.
    if (strlen(info) > 947) {
        bool name = Info_EraseKey(info, "xp_name");
        bool country = Info_EraseKey(info, "xp_country");
        truncated |= name || country;
    }
    bool sound = strlen(info) <= 1011;
    int protocol = Cvar_IntValue("protocol");
    const char *protocolText = Cvar_StringValue("protocol");
    // With "protocol" at 68 the number announced follows legacyProtocol, which the challenge
    // response has set.
    if (protocol == 68)
        protocolText = clientChannel.legacyProtocol ? "68" : "71";
    char proto[32];
    V_strncpyz(proto, protocolText, sizeof(proto));
    // The call stands before "&& sound" so that it runs even after an earlier failure; the other
    // way round, one failed key would keep the later ones out.
    sound = Info_SetValueForKey(info, 1012, "protocol", proto) && sound;
    sound = Info_SetValueForKey(info, 1012, "vport", Com_FormatTemp("%i", Cvar_IntValue("net_vport"))) && sound;
    sound = Info_SetValueForKey(info, 1012, "challenge", Com_FormatTemp("%i", clientConnection.challenge)) && sound;
    Info_SetValueForKey(info, 1012, "client", "VT 1.32e");
    if (!sound)
        Com_Print("^3WARNING: oversize userinfo, you might be not able to join remote server!\n");
    // Large enough for the longest sound info: 10 characters of command and quotes, 1011 of info
    // and the terminator make 1022.
    char request[1024];
    int n = Com_sprintf(request, sizeof(request), "connect \"%s\"", info);
    // The terminator travels with the text, as the reader expects a string.
    NET_ConnectionlessPacked(SIDE_CLIENT, &clientConnection.serverAddress, (const uint8_t *)request, n + 1);
    // The userinfo has just been sent, so its pending change is cleared, then raised again if what
    // went out was incomplete.
    cvarChangedFlags &= ~CVAR_TO_USERINFO;
    if (!sound || truncated)
        cvarChangedFlags |= CVAR_TO_USERINFO;
}

// Sends whichever request the phase calls for, at most once per RESEND_MSEC: after a send at 10000
// the next is due from 13000. Outside the two handshake phases, or during demo playback, it does
// nothing.
void CL_ResendConnect() {
    if (clientDemo.demoPlaying || (clientPhase.state != PHASE_DIALING && clientPhase.state != PHASE_CHALLENGE))
        return;
    if (clientClock.elapsedMsec - clientConnection.lastConnectSend < RESEND_MSEC)
        return;
    clientConnection.lastConnectSend = clientClock.elapsedMsec;
    clientConnection.connectSends++;
    if (clientPhase.state == PHASE_DIALING)
        NET_ConnectionlessPrint(SIDE_CLIENT, &clientConnection.serverAddress, "getchallenge %d %s", clientConnection.challenge,
                                GAME_NAME);
    else
        CL_SendConnectRequest();
}

// Words after the command: the server's challenge, an echo of ours, and the server's protocol.
// Accepted in PHASE_DIALING alone, so a repeated answer is ignored once the first has moved the
// phase on.
static void CL_ChallengeResponse(const netAddress_t *from) {
    if (clientPhase.state != PHASE_DIALING) {
        Com_DevPrint("Unwanted challenge response received. Ignored.\n");
        return;
    }
    int argc = Cmd_ArgCount();
    bool hasEcho = argc > 2;
    int echo = hasEcho ? atoi(Cmd_ArgAt(2)) : 0;
    // Legacy unless the server says otherwise. A missing protocol or one up to 68 stays legacy
    // without a word, 71 or our own number clears it, and another number above 68 warns and stays
    // legacy.
    int legacy = 1;
    if (argc > 3) {
        int v = atoi(Cmd_ArgAt(3));
        if (v > 68) {
            if (v == 71 || v == Cvar_IntValue("protocol"))
                legacy = 0;
            else
                Com_Print("^3Warning: Server reports protocol version %d, we have %d. Trying legacy protocol %d.\n",
                          v, CL_OwnProtocol(), 68);
        }
    }
    clientChannel.legacyProtocol = legacy;
    if (legacy) {
        // A legacy server may not echo our number, so the expected address or a matching echo is
        // enough. In the newer protocol the echo is required and the address is not compared.
        if (!NET_SameAddress(from, &clientConnection.serverAddress) && !(hasEcho && echo == clientConnection.challenge)) {
            Com_DevPrint("Challenge response received from unexpected source. Ignored.\n");
            return;
        }
    } else if (!hasEcho || echo != clientConnection.challenge) {
        Com_Print("Bad challenge for challengeResponse. Ignored.\n");
        return;
    }
    // Our own number is overwritten by the server's here, so the echo has to be compared before
    // this line.
    clientConnection.challenge = atoi(Cmd_ArgAt(1));
    CL_SetPhase(PHASE_CHALLENGE);
    clientConnection.lastConnectSend = -99999;
    clientConnection.connectSends = 0;
    // The sender becomes the server, even at a different address from the one dialled;
    // CL_ConnectResponse compares against this one.
    clientConnection.serverAddress = *from;
    Com_DevPrint("challengeResponse: %d\n", clientConnection.challenge);
    clientConnection.lastReceiveTime = clientClock.elapsedMsec;
}

// Completes the handshake, and only from PHASE_CHALLENGE: earlier answers are unasked for, later
// ones are repeats.
static void CL_ConnectResponse(const netAddress_t *from) {
    if (clientPhase.state > PHASE_CHALLENGE) {
        Com_Print("Dup connect received. Ignored.\n");
        return;
    }
    if (clientPhase.state < PHASE_CHALLENGE) {
        Com_Print("connectResponse packet while not connecting. Ignored.\n");
        return;
    }
    if (!NET_SameAddress(from, &clientConnection.serverAddress)) {
        Com_Print("connectResponse from wrong address. Ignored.\n");
        return;
    }
    if (!clientChannel.legacyProtocol) {
        if (Cmd_ArgCount() < 2) {
            Com_Print("Bad connectResponse received. Ignored.\n");
            return;
        }
        if (atoi(Cmd_ArgAt(1)) != clientConnection.challenge) {
            Com_Print("ConnectResponse with bad challenge received. Ignored.\n");
            return;
        }
        if (protocolCompat)
            clientChannel.legacyProtocol = 1;
        // A protocol number in the answer has the last word over the settings above: 68 gives
        // legacy, 71 does not, and 0 or text that is no number leaves them as they were.
        if (Cmd_ArgCount() > 2) {
            int v = atoi(Cmd_ArgAt(2));
            if (v > 0)
                clientChannel.legacyProtocol = v <= 68;
        }
    }
    Netchan_Begin(SIDE_CLIENT, &clientChannel.netchan, from, Cvar_IntValue("net_vport"), clientConnection.challenge,
                  clientChannel.legacyProtocol != 0);
    // Follows Netchan_Begin, because from PHASE_LINKED on CL_HandlePacket compares senders with
    // the channel's remote address.
    CL_SetPhase(PHASE_LINKED);
    clientConnection.lastSendTime = -9999;
    clientConnection.lastReceiveTime = clientClock.elapsedMsec;
}

// Tells whether a packet may print or be echoed. The remote-console target may too, but fromServer
// stays false for it, so its packets do not refresh lastReceiveTime and hide a silent server.
static bool CL_FromServerOrRcon(const netAddress_t *from, bool *fromServer) {
    *fromServer = NET_SameAddress(from, &clientConnection.serverAddress);
    return *fromServer || NET_SameAddress(from, &rconTarget);
}

static void CL_ConnectionlessPacket(const netAddress_t *from, msg_t *msg) {
    MSG_StartReadingOutOfBand(msg);
    // Steps over the four mark bytes CL_HandlePacket has already looked at.
    MSG_GetLong(msg);
    const char *line = MSG_GetLine(msg);
    Cmd_Tokenize(line);
    if (Cvar_IntValue("developer"))
        Com_Print("CL packet %s: %s\n", NET_AddressText(from), line);
    // The first line is now split into words, while the rest of the message stays unread for
    // handlers that take a body, such as "print" and the info and status answers.
    const char *c = Cmd_ArgAt(0);
    bool fromServer = false;
    if (!V_strcmpi(c, "challengeResponse")) {
        // The remote console is asked first, as both handshakes receive the same command; an
        // answer it claims must not advance the connection.
        if (!CL_RconChallenge(from))
            CL_ChallengeResponse(from);
    } else if (!V_strcmpi(c, "connectResponse")) {
        CL_ConnectResponse(from);
    } else if (!V_strcmpi(c, "infoResponse")) {
        CL_InfoResponsePacket(from, msg);
    } else if (!V_strcmpi(c, "statusResponse")) {
        CL_StatusResponsePacket(from, msg);
    } else if (!V_strcmpi(c, "echo")) {
        if (CL_FromServerOrRcon(from, &fromServer)) {
            NET_ConnectionlessPrint(SIDE_CLIENT, from, "%s", Cmd_ArgAt(1));
            if (fromServer)
                clientConnection.lastReceiveTime = clientClock.elapsedMsec;
        }
    } else if (!V_strcmpi(c, "motd")) {
    } else if (!V_strcmpi(c, "print")) {
        if (CL_FromServerOrRcon(from, &fromServer)) {
            V_strncpyz(clientConnection.serverPrint, MSG_GetString(msg), sizeof(clientConnection.serverPrint));
            Com_Print("%s", clientConnection.serverPrint);
            if (fromServer)
                clientConnection.lastReceiveTime = clientClock.elapsedMsec;
        }
    } else if (!strncmp(c, "getserversResponse", 18)) {
        // Matched by prefix, since the list data may follow the command name without a space.
        CL_MasterListPacket(from, msg, false);
    } else if (!strncmp(c, "getserversExtResponse", 21)) {
        CL_MasterListPacket(from, msg, true);
    } else if (strstr(c, "AUTH:CL")) {
        CL_UIAuthPacket(from);
    } else {
        Com_DevPrint("Unknown connectionless packet command.\n");
    }
}

// Sorts a packet by its first four bytes: the connectionless mark, or the start of a channel
// header. A packet of four bytes or fewer carries nothing after them and is dropped.
void CL_HandlePacket(const netAddress_t *from, msg_t *msg) {
    if (msg->size <= 4) {
        Com_DevPrint("%s: Runt packet\n", NET_AddressText(from));
        return;
    }
    int32_t first;
    memcpy(&first, msg->data, 4);
    if (first == CONNECTIONLESS_MARK) {
        CL_ConnectionlessPacket(from, msg);
        return;
    }
    if (clientPhase.state < PHASE_LINKED)
        return;
    if (!NET_SameAddress(from, &clientChannel.netchan.remoteAddress)) {
        if (Cvar_IntValue("developer"))
            Com_Print("%s:sequenced packet without connection\n", NET_AddressText(from));
        return;
    }
    // Parsing may run the event loop (the end of loading does), which reuses the
    // loopback receive buffer this message may sit in: parse a copy of our own.
    uint8_t copy[NET_RECV_BUFFER_BYTES];
    if (msg->size > (int)sizeof(copy))
        return;
    memcpy(copy, msg->data, (size_t)msg->size);
    // Keeps the size and the reading state of the original but points at the copy, so the
    // capacities have to describe the copy as well.
    msg_t own = *msg;
    own.data = copy;
    own.maxsize = (int)sizeof(copy);
    own.bitCapacity = own.maxsize * 8;
    msg = &own;
    if (!CL_Netchan_Accept(&clientChannel.netchan, msg))
        return;
    // The channel keeps the sequence without the fragment mark of a reassembled message.
    clientChannel.serverMessageSequence = clientChannel.netchan.incomingSequence;
    clientConnection.lastReceiveTime = clientClock.elapsedMsec;
    // Taken after the channel has read its header and before parsing moves the read position on;
    // the demo writer needs it to tell the header from the message.
    int headerBytes = msg->readPos;
    CL_ParseServerMessage(msg);
    // Until a full snapshot arrives the recording could not be played from its start.
    if (clientDemo.demoRecording && !clientDemo.demoWaiting && !clientDemo.demoPlaying)
        CL_WriteDemoMessage(msg, headerBytes);
}
