// The in-game console: a ring of coloured text cells, notify lines, message
// filters, the sliding panel with its command line, and the chat prompt.
#include "client/cl_cgame.h"
#include "client/cl_connect.h"
#include "client/cl_console.h"
#include "client/cl_download.h"
#include "client/cl_frame.h"
#include "client/cl_keyevents.h"
#include "client/cl_public.h"
#include "client/cl_renderer.h"
#include "client/cl_screen.h"
#include "client/cl_state.h"

#include "common/com_field.h"
#include "filesystem/fs_public.h"
#include "vm/vm_public.h"
#include "vt_cgameabi.h"

// Keeps console text in a ring of cells and draws it as a sliding panel or as short-lived notify
// lines. Con_PrintHook filters, stamps and wraps a message into the ring, where a cell holds a
// colour and a character. Line numbers only grow between layouts and are mapped to rows by the
// remainder, so old lines are overwritten in place. Con_DrawOverlay fits the layout to the screen
// and then chooses what to draw. The ring must be laid out once before use, which Con_FirstMessage
// does on the first print, layout or start-up, whichever comes first.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cerrno>
#include <cstring>
#include <ctime>

constexpr int CON_TEXT_SIZE = 65536;
constexpr int CON_FILTERS = 10;
constexpr int CON_NOTIFY_LINES = 4;
// Colour 7 in the high byte, a space (0x20) in the low one.
constexpr uint16_t CON_BLANK = 0x0720;
// A hostile pattern gives up after this many backtracking steps rather than stall a frame.
constexpr uint32_t CON_MATCH_LIMIT = 100000;

// One zero-initialised instance exists, so lineWidth and totalLines are 0 until the first layout;
// code that divides by them relies on that layout having run.
struct consoleRing_t {
    int initialised;
    uint16_t text[CON_TEXT_SIZE];
    // current is the line being written, column the next cell in it, and display the bottom line
    // of the scrolled view. The first and last are line numbers, not rows: take them modulo
    // totalLines to index text.
    int current, column, display;
    int lineWidth, totalLines;
    float xAdjust;
    // The part of the screen covered now, the part the slide is heading for, and the part an open
    // console should cover.
    float displayFrac, finalFrac, openFrac;
    int visibleLines;
    // When each of the newest four lines was printed, indexed by line number modulo 4; 0 means the
    // line is not to be shown as a notify line.
    int notifyTimes[CON_NOTIFY_LINES];
    float inputColour[4];
    int lastVideoWidth;
    int pageRows;
    // A line has ended but the next is not started until a character needs it, so a closing
    // newline leaves no empty row at the bottom.
    int linefeedPending;
    int cellHeight, cellWidth;
    int bigCellWidth, bigCellHeight;
    char colourText[256];
    float colour[4];
    int lastRows, lastWidth;
    // Compiled patterns owned by this record, null where the variable is empty or did not compile.
    pcre2_code *filters[CON_FILTERS];
};

static consoleRing_t con;
editField_t conField;
int conSavedFieldWidth = 78;
editField_t chatField;
int chatTeam;
int chatTarget = -1;
int32_t (*con_localTime)(struct tm *out) = Com_LocalTime;

// References, not pointers: prints arrive while the cvar store is being rebuilt.
static cvarRef_t conNotifyTime = {"con_notifytime"}, conSpeed = {"scr_conspeed"}, conHeight = {"con_height"},
                 conHeightShift = {"con_heightShift"}, conHeightCtrl = {"con_heightCtrl"},
                 conHeightAlt = {"con_heightAlt"}, conTimestamp = {"con_timestamp"}, conAutoclear = {"con_autoclear"},
                 conScale = {"con_scale"}, conFilter = {"con_filter"}, conNoprint = {"cl_noprint"};
static cvarRef_t conFilterVars[CON_FILTERS] = {{"con_filter0"}, {"con_filter1"}, {"con_filter2"}, {"con_filter3"},
                                               {"con_filter4"}, {"con_filter5"}, {"con_filter6"}, {"con_filter7"},
                                               {"con_filter8"}, {"con_filter9"}};
// con_scale before the variables exist: 1, marked so the first layout applies it.
static cvarEntry_t conScaleFallback;

// Created by the first filtered print and then reused for every match.
static pcre2_match_context *conMatchContext;
static pcre2_match_data *conMatchData;

int Con_CellWidth() { return con.cellWidth; }
int Con_CellHeight() { return con.cellHeight; }
int Con_LineWidth() { return con.lineWidth; }
int Con_CurrentLine() { return con.current; }
int Con_DisplayLine() { return con.display; }
float Con_DisplayFraction() { return con.displayFrac; }

// The characters of one held line, colour dropped, trailing blanks kept.
void Con_LineText(int line, char *out, int size) {
    // A line already overwritten, a negative one, or any line before the first layout gives an
    // empty string. The size must be at least 1 for the terminator.
    int n = 0;
    if (con.lineWidth > 0 && line >= 0 && con.current - line < con.totalLines) {
        const uint16_t *cells = con.text + (line % con.totalLines) * con.lineWidth;
        for (int i = 0; i < con.lineWidth && n < size - 1; i++)
            out[n++] = (char)(cells[i] & 0xff);
    }
    out[n] = 0;
}

static void Con_BlankLine(int line) {
    uint16_t *cells = con.text + (line % con.totalLines) * con.lineWidth;
    for (int i = 0; i < con.lineWidth; i++)
        cells[i] = CON_BLANK;
}

// Keeps the view within the held lines, with a full page where possible. With 546 lines held,
// current 1000 and 20 page rows, the lowest display is 1000 - (546 - 20) = 474, whose page ends at
// 455, the oldest line. With a page or less held, the view stays at the newest line.
static void Con_ClampDisplay() {
    int filled = con.current + 1 < con.totalLines ? con.current + 1 : con.totalLines;
    if (filled > con.pageRows) {
        int low = con.current - (filled - con.pageRows);
        if (con.display < low)
            con.display = low;
        if (con.display > con.current)
            con.display = con.current;
    } else {
        con.display = con.current;
    }
}

// The view follows new output only if it was at the bottom, so a reader who scrolled back is not
// pulled away. The row is blanked because, once the ring is full, it still holds its oldest line.
static void Con_AdvanceLine() {
    if (con.display == con.current)
        con.display++;
    con.current++;
    Con_BlankLine(con.current);
    con.column = 0;
}

static void Con_EndLine(bool skipNotify) {
    con.notifyTimes[con.current % CON_NOTIFY_LINES] = skipNotify ? 0 : clientClock.elapsedMsec;
    // A second line end in a row finds the first still pending and really advances, which is how
    // "a\n\nb" gets its empty line between the two.
    if (con.linefeedPending) {
        Con_AdvanceLine();
    } else {
        con.linefeedPending = 1;
        con.column = 0;
    }
    Con_ClampDisplay();
}

static void Con_ForgetNotifyTimes() {
    for (int &t : con.notifyTimes)
        t = 0;
}
void Con_ForgetNotify() { Con_ForgetNotifyTimes(); }

static cvarEntry_t *Con_Scale() {
    cvarEntry_t *scale = Cvar_Ref(&conScale);
    return scale ? scale : &conScaleFallback;
}

static void Con_FirstMessage();

// Recomputes cell sizes and, if the rows or columns changed, rebuilds the ring. It returns early
// while the video width and con_scale are unchanged, so it can run for every drawn frame.
void Con_FitLayout() {
    if (!con.initialised) { // the ring is laid out once before anything else touches it
        Con_FirstMessage();
        return;
    }
    cvarEntry_t *scale = Con_Scale();
    int videoWidth = clRendererConfig.videoWidth, videoHeight = clRendererConfig.videoHeight;
    if (videoWidth == con.lastVideoWidth && !scale->modified)
        return;
    con.lastVideoWidth = videoWidth;
    float factor = clr.captureFactor > 0 ? clr.captureFactor : 1.0f;
    // Below one pixel a cell could not be drawn nor divided by.
    con.cellWidth = (int)(8 * scale->value * factor);
    // Cells are 8 by 16 pixels at scale 1; a scale of 1.5 with no capture factor gives 12 by 24.
    con.cellHeight = (int)(16 * scale->value * factor);
    if (con.cellWidth < 1)
        con.cellWidth = 1;
    if (con.cellHeight < 1)
        con.cellHeight = 1;
    con.bigCellWidth = con.bigCellHeight = con.cellHeight;

    // No video yet: a nominal 78 columns at scale 1, which makes 65536 / 78 = 840 lines. Anything
    // held is abandoned, and blanking row 0 is enough since Con_AdvanceLine blanks the others as
    // it reaches them.
    if (videoWidth == 0) {
        conSavedFieldWidth = 78;
        con.pageRows = 4;
        con.lineWidth = (int)(scale->value * 78);
        if (con.lineWidth < 1)
            con.lineWidth = 1;
        con.totalLines = CON_TEXT_SIZE / con.lineWidth;
        Con_BlankLine(0);
        con.current = con.column = con.display = 0;
        con.linefeedPending = 1;
        Con_ClampDisplay();
    } else {
        int width = videoWidth / con.cellWidth - 2;
        if (width < 1)
            width = 1;
        // The command line keeps the full width, while the ring is limited to 120 columns below.
        // At 1920 pixels and 8-pixel cells the field gets 238.
        conField.widthInChars = conSavedFieldWidth = width;
        if (width > 120)
            width = 120;
        // The rows of half a screen less one: 1080 / 32 - 1 = 32 with 16-pixel cells.
        int rows = videoHeight / (2 * con.cellHeight) - 1;
        if (rows < 1)
            rows = 1;
        if (rows != con.lastRows || width != con.lastWidth) {
            con.lastRows = rows;
            con.lastWidth = width;
            // A copy is needed as the new rows overlap the old ones in the same array. It is
            // static because 128 KB is a lot to put on the stack.
            static uint16_t old[CON_TEXT_SIZE];
            memcpy(old, con.text, sizeof(old));
            int oldWidth = con.lineWidth, oldTotal = con.totalLines;
            int oldFilled = con.current + 1 < oldTotal ? con.current + 1 : oldTotal;
            con.pageRows = rows;
            con.lineWidth = width;
            con.totalLines = CON_TEXT_SIZE / width;
            for (uint16_t &c : con.text)
                c = CON_BLANK;
            // On the first layout oldTotal is 0, so oldFilled and count are 0 too, and the loop
            // never reaches its division by oldTotal.
            int count = oldFilled < con.totalLines ? oldFilled : con.totalLines;
            int keep = oldWidth < width ? oldWidth : width;
            for (int i = 0; i < count; i++) {
                int from = con.current - count + 1 + i;
                const uint16_t *src = old + (from % oldTotal) * oldWidth;
                memcpy(con.text + i * width, src, (size_t)keep * sizeof(uint16_t));
            }
            // The lines have just been renumbered, so the old times would belong to the wrong
            // ones.
            Con_ForgetNotifyTimes();
            con.current = con.display = count > 0 ? count - 1 : 0;
        }
    }
    scale->modified = 0;
}

static void Con_FirstMessage() {
    // No real width matches this, so the first layout cannot take the early return.
    con.lastVideoWidth = -9999;
    conScaleFallback.value = 1.0f;
    conScaleFallback.modified = 1;
    for (float &c : con.inputColour)
        c = 1.0f;
    // Set before the call below, because Con_FitLayout calls back here for as long as it is 0.
    con.initialised = 1;
    Con_FitLayout();
}

// -- filters -----------------------------------------------------------------------

static void Con_CompileFilters() {
    // Recompiles just the patterns whose variable changed, so calling this for every filtered
    // print stays cheap.
    for (int i = 0; i < CON_FILTERS; i++) {
        cvarEntry_t *var = Cvar_Ref(&conFilterVars[i]);
        if (!var || !var->modified)
            continue;
        // Cleared before compiling: the error print below can come back through Con_PrintHook to
        // this function, and a flag still set would start the same failure again.
        var->modified = 0;
        if (con.filters[i]) {
            pcre2_code_free(con.filters[i]);
            con.filters[i] = nullptr;
        }
        if (!var->string[0])
            continue;
        int error = 0;
        PCRE2_SIZE offset = 0;
        con.filters[i] = pcre2_compile((PCRE2_SPTR)var->string, PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr);
        if (!con.filters[i]) {
            PCRE2_UCHAR text[256];
            pcre2_get_error_message(error, text, sizeof(text));
            // The name is copied and the variable looked up anew after the assignment, so nothing
            // depends on the old entry. The flag is then cleared, as the empty value needs no
            // compiling.
            char name[32];
            V_strncpyz(name, var->name, sizeof(name));
            Com_Print("^3Failed to compile %s at character %i: %s\n", name, (int)offset, (const char *)text);
            Cvar_Assign(name, "");
            if ((var = Cvar_Find(name)))
                var->modified = 0;
        }
    }
}

// True if any pattern matches the message without its colour codes, so "hello" also finds
// "^1hel^7lo". Text beyond 8191 characters is not looked at.
static bool Con_Filtered(const char *text) {
    Con_CompileFilters();
    if (!conMatchContext) {
        conMatchContext = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(conMatchContext, CON_MATCH_LIMIT);
        pcre2_set_depth_limit(conMatchContext, CON_MATCH_LIMIT);
        conMatchData = pcre2_match_data_create(15, nullptr); // 30 offsets
    }
    static char plain[8192];
    int n = 0;
    for (const char *p = text; *p && n < (int)sizeof(plain) - 1; p++) {
        if (p[0] == '^' && p[1] && p[1] != '^') {
            p++;
            continue;
        }
        plain[n++] = *p;
    }
    plain[n] = 0;
    // Errors are negative, including running into the match limit, so a pattern that gives up lets
    // the message through.
    for (pcre2_code *code : con.filters)
        if (code && pcre2_match(code, (PCRE2_SPTR)plain, (PCRE2_SIZE)n, 0, 0, conMatchData, conMatchContext) >= 0)
            return true;
    return false;
}

// -- taking a message ---------------------------------------------------------------

void Con_PrintHook(const char *message) {
    // Entry for all console text. A filtered message leaves no trace in the ring, and a print
    // before start-up lays the ring out itself.
    if (!message)
        return;
    if (Cvar_RefInt(&conFilter) && Con_Filtered(message))
        return;
    // The mark is the message's own: taken off before a time stamp goes in front of it.
    bool skipNotify = !strncmp(message, "[skipnotify]", 12);
    if (skipNotify)
        message += 12;
    static char stamped[8192];
    const char *text = message;
    // Stamped only when the message starts a line; text that continues a line gets none, and a
    // message of several lines has one at its front.
    if (con.column == 0 && Cvar_RefInt(&conTimestamp)) {
        struct tm now = {};
        con_localTime(&now);
        Com_sprintf(stamped, sizeof(stamped), "^9%02d:%02d:%02d ^7%s", now.tm_hour, now.tm_min, now.tm_sec, message);
        text = stamped;
    }
    if (Cvar_RefInt(&conNoprint))
        return;
    if (!con.initialised)
        Con_FirstMessage();

    // Every message starts in colour 7; a colour left open by the one before does not carry over.
    int colour = 7;
    for (const char *p = text; *p; p++) {
        // A caret before a newline is kept as a character, otherwise the newline would be
        // swallowed with it.
        if (p[0] == '^' && p[1] && p[1] != '^' && p[1] != '\n') {
            colour = Com_ColorIndexOf(p[1]);
            p++;
            continue;
        }
        // Only at a word's start: checked inside a word, a word longer than the
        // line would break well before the edge.
        if (con.lineWidth > 0 && (p == text || (unsigned char)p[-1] <= ' ')) {
            // Measures the coming word and moves it whole to the next line if it does not fit: at
            // column 70 of 78, a word of 10 letters wraps. One as long as the line or longer is
            // left to break at the edge.
            int run = 0;
            while (run < con.lineWidth && (unsigned char)p[run] > ' ')
                run++;
            if (run < con.lineWidth && con.column + run >= con.lineWidth)
                Con_EndLine(skipNotify);
        }
        if (*p == '\n') {
            Con_EndLine(skipNotify);
        } else if (*p == '\r') {
            // Back to the start of the same row, so what follows overwrites it.
            con.column = 0;
        } else {
            if (con.linefeedPending) {
                Con_AdvanceLine();
                Con_ClampDisplay();
                con.linefeedPending = 0;
            }
            // Colour in the high byte, character in the low: an "A" in colour 1 is 1 * 256 + 65 =
            // 321.
            con.text[(con.current % con.totalLines) * con.lineWidth + con.column] =
                (uint16_t)(colour * 256 + (unsigned char)*p);
            if (++con.column >= con.lineWidth)
                Con_EndLine(skipNotify);
        }
    }
    if (con.current >= 0) {
        if (skipNotify) {
            int before = con.current % CON_NOTIFY_LINES - 1;
            con.notifyTimes[before < 0 ? 3 : before] = 0;
        } else {
            // A message without a closing newline may never reach Con_EndLine, so its line gets
            // its time here.
            con.notifyTimes[con.current % CON_NOTIFY_LINES] = clientClock.elapsedMsec;
        }
    }
}

// -- scrolling and sliding ---------------------------------------------------------

void Con_ScrollBack(int lines) {
    // 0 means a page less two lines, which stay in view for orientation: 30 lines with 32 page
    // rows. The clamp afterwards takes care of overshooting either end.
    con.display -= lines ? lines : con.pageRows - 2;
    Con_ClampDisplay();
}
void Con_ScrollForward(int lines) {
    con.display += lines ? lines : con.pageRows - 2;
    Con_ClampDisplay();
}
void Con_ScrollOldest() {
    con.display = 0;
    Con_ClampDisplay();
}
void Con_ScrollNewest() {
    con.display = con.current;
    Con_ClampDisplay();
}

// Moves displayFrac toward its target at scr_conspeed screens a second: at speed 3 a 16 ms frame
// moves 0.048, so half a screen takes 11 frames. It stops exactly on the target, which matters
// because Con_DrawOverlay takes any value but 0 for an open panel.
void Con_AdvanceSlide() {
    con.finalFrac = (Key_CatcherMask() & INPUT_TO_CONSOLE) ? con.openFrac : 0.0f;
    cvarEntry_t *speed = Cvar_Ref(&conSpeed);
    float step = (float)clientClock.realFrameMsec * (speed ? speed->value : 3.0f) * 0.001f;
    if (con.finalFrac < con.displayFrac) {
        con.displayFrac -= step;
        if (con.displayFrac < con.finalFrac)
            con.displayFrac = con.finalFrac;
    } else if (con.finalFrac > con.displayFrac) {
        con.displayFrac += step;
        if (con.displayFrac > con.finalFrac)
            con.displayFrac = con.finalFrac;
    }
}

// Shuts the console without the slide, by setting both the shown and the wanted fraction to 0.
// Without a running client it does nothing.
void Con_CloseNow() {
    cvarEntry_t *running = Cvar_Find("cl_running");
    if (!running || !running->integer)
        return;
    Field_Reset(&conField);
    Con_ForgetNotifyTimes();
    Key_SetCatcherMask(Key_CatcherMask() & ~INPUT_TO_CONSOLE);
    con.finalFrac = con.displayFrac = 0;
}

// -- drawing -----------------------------------------------------------------------

static void Con_DrawCells(const uint16_t *cells, int y, int startX, int *currentColour) {
    // Spaces are skipped and the colour is set only when it changes. The caller's currentColour
    // must therefore match the colour last given to the renderer.
    for (int i = 0; i < con.lineWidth; i++) {
        int ch = cells[i] & 0xff;
        if (ch == ' ')
            continue;
        // The remainder keeps any stored colour inside the table.
        int colour = (cells[i] >> 8) % COLOR_TABLE_SIZE;
        if (colour != *currentColour) {
            *currentColour = colour;
            re.drawColour(g_colorTable[colour]);
        }
        SCR_DrawCellChar(startX + (i + 1) * con.cellWidth, y, ch);
    }
}

static void Con_DrawNotify() {
    int mask = Key_CatcherMask();
    int colour = 7;
    re.drawColour(g_colorTable[7]);
    cvarEntry_t *xOffset = Cvar_Find("cl_conXOffset");
    int x0 = (xOffset ? xOffset->integer : 0) + (int)con.xAdjust;
    int y = 0;
    cvarEntry_t *notify = Cvar_Ref(&conNotifyTime);
    float notifyTime = notify ? notify->value : 3.0f;
    // The newest four lines, oldest at the top. Skipped ones take no height, so the rest move up.
    for (int line = con.current - 3; line <= con.current; line++) {
        if (line < 0)
            continue;
        int t = con.notifyTimes[line % CON_NOTIFY_LINES];
        // Never timed, or older than con_notifytime: at 3 a line goes after 3000 ms.
        if (t == 0 || (float)(clientClock.elapsedMsec - t) >= 1000.0f * notifyTime)
            continue;
        if ((mask & (INPUT_TO_UI | INPUT_TO_CGAME)) && cl.snap.ps.pm_type != 5)
            continue;
        Con_DrawCells(con.text + (line % con.totalLines) * con.lineWidth, y, x0, &colour);
        y += con.cellHeight;
    }
    re.drawColour(nullptr);
    if ((mask & (INPUT_TO_UI | INPUT_TO_CGAME)) || !(mask & INPUT_TO_CHAT))
        return;
    int videoHeight = clRendererConfig.videoHeight > 0 ? clRendererConfig.videoHeight : 480;
    // The notify lines are laid out in real pixels, the prompt on a screen 480 high: 64 pixels at
    // height 1080 become 64 / 2.25 = 28.
    int vy = (int)((float)y / ((float)videoHeight / 480.0f));
    SCR_DrawBigText(8, vy, chatTeam ? "say_team:" : "say:", 1.0f, false);
    Field_DrawLarge(&chatField, chatTeam ? 160 : 80, vy, SCREEN_WIDTH - 100, true, true);
}

// Draws the background, the bottom line, the text from the newest upward and the command line. The
// fraction is of the screen's height, and a result of no pixels draws nothing.
static void Con_DrawPanel(float frac) {
    int videoWidth = clRendererConfig.videoWidth, videoHeight = clRendererConfig.videoHeight;
    int lines = (int)((float)videoHeight * frac);
    if (lines <= 0)
        return;
    if (re.consoleHook)
        re.consoleHook();
    if (lines > videoHeight)
        lines = videoHeight;
    con.visibleLines = lines;

    float y = frac * SCREEN_HEIGHT, w = SCREEN_WIDTH, x = 0, top = 0;
    SCR_ToScreenRect(&x, &top, &w, &y);
    if (y < 1) {
        y = 0;
    } else {
        cvarEntry_t *colourVar = Cvar_Find("cl_conColor");
        const char *colourText = colourVar ? colourVar->string : "";
        if (!colourText[0]) {
            re.drawColour(nullptr);
            re.drawStretched(0, 0, w, y, 0, 0, 1, 1, clr.consoleShader);
        } else {
            // Parsed again only when the text changes. Numbers run from 0 to 255 and are clamped:
            // "255 128 0 204" gives 1, 0.502, 0 and 0.8. Missing ones stay 0, the alpha among
            // them.
            if (strcmp(colourText, con.colourText)) {
                V_strncpyz(con.colourText, colourText, sizeof(con.colourText));
                float parsed[4] = {0, 0, 0, 0};
                int n = 0;
                for (const char *p = colourText; *p && n < 4;) {
                    while (*p == ' ')
                        p++;
                    if (!*p)
                        break;
                    float v = (float)atof(p) / 255.0f;
                    parsed[n++] = v < 0 ? 0 : v > 1 ? 1 : v;
                    while (*p && *p != ' ')
                        p++;
                }
                memcpy(con.colour, parsed, sizeof(parsed));
            }
            re.drawColour(con.colour);
            re.drawStretched(0, 0, w, y, 0, 0, 1, 1, clr.whiteShader);
        }
    }
    re.drawColour(g_colorTable[1]);
    re.drawStretched(0, y, w, 2, 0, 0, 1, 1, clr.whiteShader);

    static const char version[] = "VT 1.32e";
    // Nine cells from the right edge for eight characters, which leaves one cell free.
    SCR_DrawCellRun(videoWidth - 9 * con.cellWidth, lines - con.cellHeight, version, 8);

    // The HTTP download's progress on the bottom line.
    if (const char *progress = Com_DL_ProgressText(&clDownload); progress[0]) {
        re.drawColour(g_colorTable[5]);
        for (int i = 0; progress[i]; i++)
            SCR_DrawCellChar((i + 1) * con.cellWidth, lines - con.cellHeight, progress[i]);
    }

    // The bottom cell row is for the version and download progress and the one above for the
    // command line, so text starts on the third.
    int row = lines - 3 * con.cellHeight;
    int rows = 0, maxRows = lines / con.cellWidth - 1;
    // Scrolled back: a row of carets at every fourth column stands in for the newer lines below
    // and uses up one text row.
    if (con.display != con.current) {
        re.drawColour(g_colorTable[1]);
        for (int c = 0; c < con.lineWidth; c += 4)
            SCR_DrawCellChar((c + 1) * con.cellWidth + (int)con.xAdjust, row, '^');
        row -= con.cellHeight;
        rows++;
    }
    int colour = 7;
    re.drawColour(g_colorTable[7]);
    for (int line = con.display; rows < maxRows && line >= 0; line--, rows++, row -= con.cellHeight) {
        if (row < -con.cellHeight)
            break;
        // Older lines have been overwritten, and their rows now hold newer text.
        if (con.current - line >= con.totalLines)
            break;
        Con_DrawCells(con.text + (line % con.totalLines) * con.lineWidth, row, (int)con.xAdjust, &colour);
    }

    // While offline the panel is drawn without being toggled open, so the command line is shown
    // there whatever the catcher mask says.
    if (clientPhase.state == PHASE_OFFLINE || (Key_CatcherMask() & INPUT_TO_CONSOLE)) {
        re.drawColour(con.inputColour);
        SCR_DrawCellChar(con.cellWidth + (int)con.xAdjust, lines - 2 * con.cellHeight, ']');
        Field_DrawSmall(&conField, 2 * con.cellWidth + (int)con.xAdjust, lines - 2 * con.cellHeight,
                        SCREEN_WIDTH - 3 * con.cellWidth, true, true);
    }
    re.drawColour(nullptr);
}

// The layout comes first, as all drawing uses its cell sizes. Offline with no menu or client game
// in charge, the panel fills the screen; otherwise an open or sliding panel wins over the notify
// lines, which appear in game only.
void Con_DrawOverlay() {
    Con_FitLayout();
    int mask = Key_CatcherMask();
    if (clientPhase.state == PHASE_OFFLINE && !(mask & (INPUT_TO_UI | INPUT_TO_CGAME))) {
        Con_DrawPanel(1.0f);
        return;
    }
    if (con.displayFrac != 0) {
        Con_DrawPanel(con.displayFrac);
        return;
    }
    if (clientPhase.state == PHASE_INGAME)
        Con_DrawNotify();
}

// -- commands ---------------------------------------------------------------------

static void Con_Wipe_f() {
    // Blanking row 0 is enough: with current back at 0 no other row can be shown, and each is
    // blanked when Con_AdvanceLine gets to it.
    Con_BlankLine(0);
    con.current = con.column = 0;
    con.linefeedPending = 1;
    con.display = 0;
    Con_ClampDisplay();
}

static void Con_Toggle_f() {
    // Offline with nothing but the console up, closing it would leave no place to type, so the
    // command is ignored.
    if (clientPhase.state == PHASE_OFFLINE && Key_CatcherMask() == INPUT_TO_CONSOLE)
        return;
    if (Cvar_RefInt(&conAutoclear))
        Field_Reset(&conField);
    conField.widthInChars = conSavedFieldWidth;
    Con_ForgetNotifyTimes();
    // The modifier held picks the height; Shift goes before Ctrl, and Ctrl before Alt.
    cvarRef_t *which = &conHeight;
    if (keys[K_SHIFT].down)
        which = &conHeightShift;
    else if (keys[K_CTRL].down)
        which = &conHeightCtrl;
    else if (keys[K_ALT].down)
        which = &conHeightAlt;
    cvarEntry_t *height = Cvar_Ref(which);
    con.openFrac = height ? height->value : 0.5f;
    // Flips the catcher bit and no more; Con_AdvanceSlide reads it and moves the panel.
    Key_SetCatcherMask(Key_CatcherMask() ^ INPUT_TO_CONSOLE);
}
void Con_ToggleConsole() { Con_Toggle_f(); }

// Opens an empty prompt. The catcher bit is flipped, not set, so the same command closes a prompt
// that is already open.
static void Con_OpenChat(bool team, int width, int target) {
    chatTarget = target;
    chatTeam = team;
    Field_Reset(&chatField);
    chatField.widthInChars = width;
    Key_SetCatcherMask(Key_CatcherMask() ^ INPUT_TO_CHAT);
}

static void Con_ChatPrompt_f() { Con_OpenChat(false, 30, -1); }
static void Con_TeamChatPrompt_f() { Con_OpenChat(true, 25, -1); }

static void Con_TellPrompt(int entry) {
    // The client game names the player to write to. Without a client game, or with a number
    // outside 0 to MAX_CLIENTS - 1, the target is cleared and no prompt opens.
    int64_t target = cgameModule ? VM_Call(cgameModule, 0, entry) : -1;
    if (target < 0 || target >= MAX_CLIENTS) {
        chatTarget = -1;
        return;
    }
    Con_OpenChat(false, 30, (int)target);
}
static void Con_TellPromptA_f() { Con_TellPrompt(CGENTRY_TELL_TARGET_A); }
static void Con_TellPromptB_f() { Con_TellPrompt(CGENTRY_TELL_TARGET_B); }

static void Con_RegexVersion_f() {
    char version[64];
    pcre2_config(PCRE2_CONFIG_VERSION, version);
    Com_Print("%s\n", version);
}

static void Con_Dump_f() {
    if (Cmd_ArgCount() != 2) {
        Com_Print("usage: condump <filename>\n");
        return;
    }
    char name[4096];
    V_strncpyz(name, Cmd_ArgAt(1), sizeof(name));
    // Looks for a dot after the last slash only, so "logs.old/today" still gets ".txt".
    const char *slash = strrchr(name, '/');
    if (!strchr(slash ? slash : name, '.'))
        V_strcat(name, sizeof(name), ".txt");
    const char *extension = "";
    if (!FS_IsSafeExtension(name, false, &extension)) {
        Com_Print("%s: Invalid filename extension '%s'.\n", "Con_Dump_f", extension);
        return;
    }
    // The file system refuses names that climb out of the home path.
    fsHandle_t f = 0;
    // Gives the error message a reason when the name is refused before any file call sets one; a
    // zero errno after a failed open is reported as EIO.
    errno = EINVAL;
    if (!FS_HasTraversal(name))
        f = FS_FOpenFileReplace(name);
    if (!f) {
        Com_Print("ERROR: couldn't open %s: %s\n", name, strerror(errno ? errno : EIO));
        return;
    }
    // The oldest line still held: 0 until the ring has filled, then for example 1000 - 546 + 1 =
    // 455.
    int first = con.current + 1 < con.totalLines ? 0 : con.current - con.totalLines + 1;
    static char line[CON_TEXT_SIZE / 2];
    for (int l = first; l <= con.current; l++) {
        // One byte less than the buffer, which leaves room for the newline. No terminator is
        // needed after it, as FS_Write is given the length.
        Con_LineText(l, line, sizeof(line) - 1);
        int n = (int)strlen(line);
        while (n > 0 && line[n - 1] == ' ')
            n--;
        line[n++] = '\n';
        FS_Write(line, n, f);
    }
    // A failed write marks the handle: closing keeps any old file and says why.
    if (FS_CloseHandle(f))
        Com_Print("Dumped console text to %s.\n", name);
}

static void Con_DumpComplete(const char *, int argNum) {
    if (argNum == 2)
        Field_CompleteFromFiles("", "txt", false, FS_LIST_DIRS);
}

struct conCommand_t {
    const char *name;
    cmdHandler_t handler;
};
// Start-up and teardown both walk this table, so a command added here is registered and removed
// alike.
static const conCommand_t conCommands[] = {
    {"clear", Con_Wipe_f},
    {"condump", Con_Dump_f},
    {"toggleconsole", Con_Toggle_f},
    {"messagemode", Con_ChatPrompt_f},
    {"messagemode2", Con_TeamChatPrompt_f},
    {"messagemode3", Con_TellPromptA_f},
    {"messagemode4", Con_TellPromptB_f},
    {"pcre_version", Con_RegexVersion_f},
};

void Con_Startup() {
    cvarEntry_t *v = Cvar_Get("con_notifytime", "3", 0);
    Cvar_SetHelp(v, "Defines how long messages (from players or the system) are on the screen (in seconds).");
    v = Cvar_Get("scr_conspeed", "3", 0);
    Cvar_SetHelp(v, "Console opening/closing scroll speed.");
    constexpr uint32_t saved = CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED;
    const struct {
        const char *name, *value;
    } heights[] = {{"con_height", "0.5"}, {"con_heightShift", "0.5"}, {"con_heightCtrl", "0.25"}, {"con_heightAlt", "1.0"}};
    for (const auto &h : heights)
        Cvar_SetRange(Cvar_Get(h.name, h.value, saved), "0.1", "1.0", CVAR_CHECK_FLOAT);
    Cvar_Get("con_timestamp", "1", CVAR_ARCHIVE);
    v = Cvar_Get("con_autoclear", "1", saved);
    Cvar_SetHelp(v, "Enable/disable clearing console input text when console is closed.");
    v = Cvar_Get("con_scale", "1", saved);
    Cvar_SetRange(v, "0.5", "8", CVAR_CHECK_FLOAT);
    Cvar_SetHelp(v, "Console font size scale.");
    // Prints before this point were laid out with the fallback scale; the mark makes the next
    // layout apply the real one.
    v->modified = 1;
    Cvar_Get("con_filter", "0", saved);
    for (cvarRef_t &ref : conFilterVars) {
        // Marked so that the Con_CompileFilters call at the end compiles patterns that were
        // already set.
        Cvar_Get(ref.name, "", saved)->modified = 1;
    }
    // Prints may all have gone elsewhere so far; the ring must exist before its commands.
    if (!con.initialised)
        Con_FirstMessage();
    Field_Reset(&conField);
    conField.widthInChars = conSavedFieldWidth;
    for (const conCommand_t &c : conCommands)
        Cmd_AddCommand(c.name, c.handler);
    Cmd_SetCompleter("condump", Con_DumpComplete);
    Con_CompileFilters();
}

// Removes the commands but leaves the ring and the compiled filters, so later prints still have
// somewhere to go and a new start-up finds the old text.
void Con_Teardown() {
    for (const conCommand_t &c : conCommands)
        Cmd_DeleteCommand(c.name);
}
