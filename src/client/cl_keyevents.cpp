// Key events and key catchers over the binding store of cl_keys.cpp, and the
// edit lines of the console and the chat prompt.
#include "client/cl_cgame.h"
#include "client/cl_connect.h"
#include "client/cl_console.h"
#include "client/cl_demo.h"
#include "client/cl_download.h"
#include "client/cl_frame.h"
#include "client/cl_keyevents.h"
#include "client/cl_netchan.h"
#include "client/cl_public.h"
#include "client/cl_renderer.h"
#include "client/cl_screen.h"
#include "client/cl_ui.h"

#include "common/com_field.h"
#include "platform/sys_public.h"
#include "vm/vm_public.h"
#include "vt_cgameabi.h"

#include <cstring>

// Turns key presses, releases and typed characters into edits of a text line, engine commands or
// calls to a game module. CL_KeyTransition and CL_KeyReleased track which keys are down, and
// CL_TypedChar carries the text; they pick the receiver from the bits of keyCatchers, which they
// share. Editing is split the same way: Field_KeyPress moves the cursor and deletes, while
// Field_TypeChar inserts text and obeys control characters. The console and chat lines add their
// own handling of Enter and pass keys they don't use to Field_KeyPress. Drawing reads the same
// field and may correct its scroll position.
constexpr int FIELD_MAX_TEXT = MAX_EDIT_LINE - 2; // 510 characters

// A mask of INPUT_TO_* bits. With none set, a press runs its binding, or edits the console line
// while the client is offline.
static int keyCatchers;
// Counts distinct keys: it rises on a key's first press, not on its repeats, and falls when a key
// that was down is released.
static int keysDownCount;

int Key_CatcherMask() { return keyCatchers; }

// Any change of the mask releases every key, so no button stays held across it.
void Key_SetCatcherMask(int mask) {
    // The release must come before the new mask is stored: CL_KeyReleased routes by keyCatchers,
    // so the receiver that saw the press also gets the release.
    if (mask != keyCatchers)
        Key_ReleaseAll();
    keyCatchers = mask;
}

int Key_AnyDownCount() { return keysDownCount; }

void Key_ReleaseAll() {
    // Goes through CL_KeyReleased so that "-" commands run and modules hear of the release. The
    // second loop and the zeroed count then clear whatever state is still left.
    for (int k = 0; k < KEY_COUNT; k++)
        if (keys[k].down)
            CL_KeyReleased(k, 0);
    for (keyState_t &k : keys) {
        k.down = 0;
        k.repeats = 0;
    }
    keysDownCount = 0;
}

static bool Key_Held(int key) { return keys[key].down != 0; }

// -- edit fields -------------------------------------------------------------------

void Field_PasteClipboard(editField_t *field) {
    char *text = Sys_ClipboardText();
    if (!text)
        return;
    // Inserting through Field_TypeChar keeps the length limit and the overwrite mode. Line breaks
    // are below 32 and are dropped, so a paste cannot submit the line. The cast keeps bytes above
    // 127 positive; as negative values they would be dropped too.
    for (const char *p = text; *p; p++)
        Field_TypeChar(field, (unsigned char)*p);
    Z_Free(text);
}

// Moves the window of widthInChars columns just far enough to hold the cursor. With a width of 20
// and scroll 0, a cursor at 20 gives scroll 20 - 20 + 1 = 1, which puts it in the last column.
static void Field_FollowCursor(editField_t *field) {
    int length = (int)strlen(field->buffer);
    if (field->cursor < field->scroll)
        field->scroll = field->cursor;
    else if (field->cursor >= field->scroll + field->widthInChars && field->cursor <= length)
        field->scroll = field->cursor - field->widthInChars + 1;
}

void Field_KeyPress(editField_t *field, int key) {
    int length = (int)strlen(field->buffer);
    bool ctrl = Key_Held(K_CTRL);
    // Tested before the switch, where K_INS without Shift toggles the overwrite mode instead.
    if ((key == K_INS || key == K_KP_INS) && Key_Held(K_SHIFT)) {
        Field_PasteClipboard(field);
        return;
    }
    switch (key) {
    case K_LEFTARROW:
        if (field->cursor > 0) {
            if (!ctrl) {
                field->cursor--;
            } else {
                // A word step to the left stops behind a leading slash, at the start of the
                // command name. In "/say hello" the cursor goes from 10 to 5, then to 1, and stays
                // there; only a plain step reaches 0.
                int stop = (field->buffer[0] == '/' || field->buffer[0] == '\\') ? 1 : 0;
                int c = field->cursor;
                while (c > stop && field->buffer[c - 1] == ' ')
                    c--;
                while (c > stop && field->buffer[c - 1] != ' ')
                    c--;
                field->cursor = c;
            }
        }
        break;
    case K_RIGHTARROW:
        if (field->cursor < length) {
            if (!ctrl) {
                field->cursor++;
            } else {
                // Skips spaces, the word and the spaces behind it, so the cursor lands on the
                // start of the next word or the end of the line: in "/say hello" from 0 to 5, then
                // to 10.
                int c = field->cursor;
                while (c < length && field->buffer[c] == ' ')
                    c++;
                while (c < length && field->buffer[c] != ' ')
                    c++;
                while (c < length && field->buffer[c] == ' ')
                    c++;
                field->cursor = c;
            }
        }
        break;
    case K_INS:
        Key_StoreOverwriteMode(!Key_OverwriteMode());
        break;
    case K_DEL:
        // Moves length - cursor bytes, which is the text behind the deleted character plus the
        // terminator. At the end of the line there is nothing to delete.
        if (field->cursor < length)
            memmove(field->buffer + field->cursor, field->buffer + field->cursor + 1, (size_t)(length - field->cursor));
        break;
    case K_HOME:
        field->cursor = 0;
        break;
    case K_END:
        field->cursor = length;
        break;
    default:
        break;
    }
    Field_FollowCursor(field);
}

void Field_TypeChar(editField_t *field, int ch) {
    int length = (int)strlen(field->buffer);
    switch (ch) {
    // Ctrl with a letter arrives as the letter's place in the alphabet: Ctrl+V is 22, Ctrl+C 3,
    // and Ctrl+H 8, which is also backspace.
    case 'v' - 'a' + 1:
        Field_PasteClipboard(field);
        return;
    case 'c' - 'a' + 1:
        Field_Reset(field);
        return;
    case 'h' - 'a' + 1:
        if (field->cursor > 0) {
            // The length + 1 - cursor bytes from the cursor on include the terminator, so the line
            // stays ended after closing the gap.
            memmove(field->buffer + field->cursor - 1, field->buffer + field->cursor,
                    (size_t)(length + 1 - field->cursor));
            field->cursor--;
            if (field->cursor < field->scroll)
                field->scroll--;
        }
        return;
    case 'a' - 'a' + 1:
        field->cursor = field->scroll = 0;
        return;
    case 'e' - 'a' + 1:
        field->cursor = length;
        // Shows the tail of the line: length 30 in a width of 20 gives scroll 10, and a line that
        // fits gives 0.
        field->scroll = length - field->widthInChars > 0 ? length - field->widthInChars : 0;
        return;
    default:
        break;
    }
    if (ch < 32 || ch > 255)
        return;
    // Overwriting replaces the character under the cursor, so the limit is on the cursor and a
    // full line can still be changed. Only at the end does the line grow, and then the terminator
    // must move one place on.
    if (Key_OverwriteMode()) {
        if (field->cursor >= FIELD_MAX_TEXT)
            return;
        field->buffer[field->cursor] = (char)ch;
        if (field->cursor == length)
            field->buffer[field->cursor + 1] = 0;
    } else {
        if (length >= FIELD_MAX_TEXT)
            return;
        // Opens a gap of one, moving the terminator with the tail. The limit above keeps both the
        // text and its terminator inside the buffer.
        memmove(field->buffer + field->cursor + 1, field->buffer + field->cursor, (size_t)(length + 1 - field->cursor));
        field->buffer[field->cursor] = (char)ch;
    }
    field->cursor++;
    if (field->cursor >= field->widthInChars)
        field->scroll++;
    if (field->cursor == length + 1)
        field->buffer[field->cursor] = 0;
}

void Field_DrawSized(editField_t *field, int x, int y, int, int size, bool showCursor, bool showCodes) {
    // One column is held back for the cursor at the end of the line or the '>' mark. The unnamed
    // width parameter is not used; the field's own widthInChars decides.
    int drawLen = field->widthInChars - 1;
    int length = (int)strlen(field->buffer);
    int start = 0;
    // Scroll is clamped here, since editing can leave it too far right. With width 20, length 30
    // and scroll 15, drawLen is 19 and 15 + 19 exceeds 30, so scroll becomes 11 and characters 11
    // to 29 are shown.
    if (length > drawLen) {
        if (field->scroll + drawLen > length)
            field->scroll = length - drawLen;
        if (field->scroll < 0)
            field->scroll = 0;
        start = field->scroll;
    } else {
        drawLen = length;
    }
    if (drawLen < 0)
        drawLen = 0;
    // Checked before the copy, because shown must hold drawLen characters and a terminator.
    if (drawLen >= MAX_STRING_CHARS)
        Com_RaiseError(ERROR_DROP, "drawLen >= MAX_STRING_CHARS");

    // Finds the last colour code scrolled out on the left, so that the visible part starts in the
    // right colour. A code counts only when both its characters are hidden, and "^^" is not one.
    int colour = 7;
    for (int i = 0; i + 1 < start; i++)
        if (field->buffer[i] == '^' && field->buffer[i + 1] && field->buffer[i + 1] != '^')
            colour = Com_ColorIndexOf(field->buffer[i + 1]);
    char shown[MAX_STRING_CHARS];
    memcpy(shown, field->buffer + start, (size_t)drawLen);
    shown[drawLen] = 0;
    // The mark replaces the first visible character rather than being put before it, so the
    // cursor's column still matches the text.
    if (start > 0 && drawLen > 0)
        shown[0] = '<';
    bool hiddenRight = start + drawLen < length;
    const float *rgba = g_colorTable[colour];
    if (size == Con_CellWidth()) {
        SCR_DrawCellText(x, y, shown, rgba, false, showCodes);
        if (hiddenRight) {
            re.drawColour(rgba);
            SCR_DrawCellChar(x + size * (field->widthInChars - 1), y, '>');
        }
    } else {
        if (hiddenRight)
            SCR_DrawText(x + drawLen * 16, y, ">", g_colorTable[7], false, showCodes, (float)size, true);
        SCR_DrawText(x, y, shown, rgba, false, showCodes, 16, true);
    }
    // Bit 256 of the clock makes the cursor blink: drawn for 256 ms, hidden for the next 256.
    if (showCursor && !(clientClock.elapsedMsec & 256)) {
        int glyph = Key_OverwriteMode() ? 11 : 10;
        int column = field->cursor - start;
        re.drawColour(g_colorTable[7]);
        if (size == Con_CellWidth())
            SCR_DrawCellChar(x + column * size, y, glyph);
        else
            SCR_DrawVirtualChar(x + column * size, y, (float)size, glyph);
        re.drawColour(nullptr);
    }
}

void Field_DrawSmall(editField_t *field, int x, int y, int width, bool showCursor, bool showCodes) {
    Field_DrawSized(field, x, y, width, Con_CellWidth(), showCursor, showCodes);
}

void Field_DrawLarge(editField_t *field, int x, int y, int width, bool showCursor, bool showCodes) {
    Field_DrawSized(field, x, y, width, 16, showCursor, showCodes);
}

// -- the two lines -----------------------------------------------------------------

void CL_ConsoleLineKey(int key) {
    bool ctrl = Key_Held(K_CTRL), shift = Key_Held(K_SHIFT);
    if (key == 'l' && ctrl) {
        Cbuf_AddText("clear\n");
        return;
    }
    if (key == K_ENTER || key == K_KP_ENTER) {
        char *line = conField.buffer;
        // Outside a game there is nobody to chat with, so plain text is taken as a command: "map
        // x" becomes "\map x" and is queued below without the slash. The longest line, 510
        // characters, still fits with the slash and terminator in 512 bytes.
        if (clientPhase.state != PHASE_INGAME && line[0] && line[0] != '\\' && line[0] != '/') {
            char slashed[MAX_EDIT_LINE];
            Com_sprintf(slashed, sizeof(slashed), "\\%s", line);
            V_strncpyz(line, slashed, MAX_EDIT_LINE);
            conField.cursor++;
        }
        Com_Print("]%s\n", line);
        if (line[0] == '\\' || line[0] == '/') {
            Cbuf_AddText(line + 1);
            Cbuf_AddText("\n");
        } else if (!line[0]) {
            // An empty line is echoed but not added to the history.
            return;
        } else {
            Cbuf_AddText("cmd say ");
            Cbuf_AddText(line);
            Cbuf_AddText("\n");
        }
        // The line must be stored before Field_Reset clears it.
        History_Add(&conField);
        Field_Reset(&conField);
        conField.widthInChars = conSavedFieldWidth;
        if (clientPhase.state == PHASE_OFFLINE)
            SCR_UpdateScreen();
        return;
    }
    if (key == K_TAB) {
        Field_CompleteLine(&conField);
        return;
    }
    // The wheel with Shift steps through the history, so this comes before the switch, where the
    // wheel scrolls the console.
    bool older = key == K_UPARROW || key == K_KP_UPARROW || (key == 'p' && ctrl) || (key == K_MWHEELUP && shift);
    bool newer = key == K_DOWNARROW || key == K_KP_DOWNARROW || (key == 'n' && ctrl) || (key == K_MWHEELDOWN && shift);
    if (older || newer) {
        if (older)
            History_StepBack(&conField);
        else
            History_StepForward(&conField);
        conField.widthInChars = conSavedFieldWidth;
        return;
    }
    switch (key) {
    case K_MWHEELUP:
        Con_ScrollBack(ctrl ? 0 : 1);
        return;
    case K_MWHEELDOWN:
        Con_ScrollForward(ctrl ? 0 : 1);
        return;
    case K_PGUP:
        Con_ScrollBack(ctrl ? 0 : 1);
        return;
    case K_PGDN:
        Con_ScrollForward(ctrl ? 0 : 1);
        return;
    // Without Ctrl, Home and End leave the switch and reach Field_KeyPress, which moves the cursor
    // in the line.
    case K_HOME:
        if (ctrl) {
            Con_ScrollOldest();
            return;
        }
        break;
    case K_END:
        if (ctrl) {
            Con_ScrollNewest();
            return;
        }
        break;
    default:
        break;
    }
    Field_KeyPress(&conField, key);
}

void CL_ChatLineKey(int key) {
    if (key == K_ENTER || key == K_KP_ENTER) {
        // Outside a game the text is dropped, but the prompt closes all the same. A chatTarget
        // other than -1 wins over chatTeam: target 3 and the text hi give tell 3 "hi".
        if (chatField.buffer[0] && clientPhase.state == PHASE_INGAME) {
            char command[MAX_STRING_CHARS];
            if (chatTarget != -1)
                Com_sprintf(command, sizeof(command), "tell %i \"%s\"\n", chatTarget, chatField.buffer);
            else if (chatTeam)
                Com_sprintf(command, sizeof(command), "say_team \"%s\"\n", chatField.buffer);
            else
                Com_sprintf(command, sizeof(command), "say \"%s\"\n", chatField.buffer);
            CL_QueueReliableCommand(command, false);
        }
        Key_SetCatcherMask(Key_CatcherMask() & ~INPUT_TO_CHAT);
        Field_Reset(&chatField);
        return;
    }
    if (key == K_ESCAPE) {
        Key_SetCatcherMask(Key_CatcherMask() & ~INPUT_TO_CHAT);
        Field_Reset(&chatField);
        return;
    }
    Field_KeyPress(&chatField, key);
}

// -- key events --------------------------------------------------------------------

static void CL_EscapeKey() {
    if (Com_DL_IsMapDownload(&clDownload))
        Com_DL_Reset(&clDownload);
    if (keyCatchers & INPUT_TO_CONSOLE) {
        Con_ToggleConsole();
        Key_ReleaseAll();
    }
    if (keyCatchers & INPUT_TO_CHAT) {
        CL_ChatLineKey(K_ESCAPE);
        return;
    }
    if (keyCatchers & INPUT_TO_CGAME) {
        // The bit is cleared before the module is told, so the mask already shows the loss of
        // input during the call.
        Key_SetCatcherMask(keyCatchers & ~INPUT_TO_CGAME);
        if (cgameModule)
            VM_Call(cgameModule, 1, CGENTRY_CATCHER_RESET, 0);
        return;
    }
    // The UI gets Escape as an ordinary key and keeps its catcher bit; closing a menu is left to
    // it.
    if (keyCatchers & INPUT_TO_UI) {
        if (uiModule && clHooks.uiKey)
            clHooks.uiKey(K_ESCAPE, 1);
        return;
    }
    if (clientPhase.state == PHASE_INGAME && !clientDemo.demoPlaying) {
        CL_UIOpenMenu(2);
        return;
    }
    if (clientPhase.state == PHASE_OFFLINE)
        return;
    Cmd_ClearArgs();
    Cvar_Assign("com_errorMessage", "");
    // Ending the connection also stops a full-screen movie, held ones included, and leaves the movie phase.
    if (!CL_EndConnection(false))
        CL_RestartModules();
    CL_UIOpenMenu(1);
}

// Takes one key event. A press is recorded first, then offered to the shortcuts, which work
// whoever holds the input, then to the Escape handling, and last to one receiver. Keys outside 0
// to KEY_COUNT - 1 are ignored, as they would index past the key table.
void CL_KeyTransition(int key, bool down, int time) {
    if (key < 0 || key >= KEY_COUNT)
        return;
    if (!down) {
        CL_KeyReleased(key, time);
        return;
    }
    keyState_t &k = keys[key];
    k.down = 1;
    k.boundOnPress = 0;
    // A held key sends repeated presses; only the first one adds to the count.
    if (++k.repeats == 1)
        keysDownCount++;

    if (key == K_ENTER && Key_Held(K_ALT)) {
        cvarEntry_t *fullscreen = Cvar_Find("r_fullscreen");
        Cvar_Assign("r_fullscreen", fullscreen && fullscreen->integer ? "0" : "1");
        Cbuf_AddText("vid_restart\n");
        return;
    }
    if (key == K_CONSOLE || (key == K_ESCAPE && Key_Held(K_SHIFT))) {
        Con_ToggleConsole();
        Key_ReleaseAll();
        return;
    }
    if (key == K_PRINT) {
        Cbuf_AddText(Key_Held(K_SHIFT) ? "screenshotBMP\n" : "screenshotBMP clipboard\n");
        return;
    }
    if (key < 128 || key == K_MOUSE1) {
        cvarEntry_t *camera = Cvar_Find("com_cameraMode");
        // While a movie plays with no catcher set and com_cameraMode off, such a key or the first
        // mouse button acts as Escape. Emptying nextdemo first keeps a queued follow-up from
        // starting.
        if (clientPhase.state == PHASE_MOVIE && !keyCatchers && !(camera && camera->integer)) {
            Cvar_Assign("nextdemo", "");
            key = K_ESCAPE;
        }
        if (key == K_ESCAPE) {
            CL_EscapeKey();
            return;
        }
    }
    // The first matching bit takes the key. If its module is not loaded, the key is dropped and
    // does not fall through to a binding.
    if (keyCatchers & INPUT_TO_CONSOLE)
        CL_ConsoleLineKey(key);
    else if (keyCatchers & INPUT_TO_UI) {
        if (uiModule && clHooks.uiKey)
            clHooks.uiKey(key, 1);
    } else if (keyCatchers & INPUT_TO_CGAME) {
        if (cgameModule)
            VM_Call(cgameModule, 2, CGENTRY_KEY, key, 1);
    } else if (keyCatchers & INPUT_TO_CHAT)
        CL_ChatLineKey(key);
    else if (clientPhase.state == PHASE_OFFLINE)
        CL_ConsoleLineKey(key);
    else
        Key_RunBinding(key, true, time);
}

void CL_KeyReleased(int key, int time) {
    if (key < 0 || key >= KEY_COUNT)
        return;
    // The test on down keeps a release without a press from lowering the count.
    if (keysDownCount > 0 && keys[key].down)
        keysDownCount--;
    keyState_t &k = keys[key];
    // Read before the next line clears it, since it decides below whether the "-" command runs.
    int bound = k.boundOnPress;
    k.down = k.boundOnPress = k.repeats = 0;
    // The press of these keys was used up as a shortcut, so no receiver is told of the release.
    if (key == K_CONSOLE || key == K_PRINT || (key == K_ESCAPE && Key_Held(K_SHIFT)))
        return;
    // "-" commands follow their "+" commands even when the owner changed meanwhile.
    if (clientPhase.state != PHASE_OFFLINE && ((keyCatchers & INPUT_TO_CGAME) || bound))
        Key_RunBinding(key, false, time);
    if (keyCatchers & INPUT_TO_UI) {
        if (uiModule && clHooks.uiKey)
            clHooks.uiKey(key, 0);
    } else if (keyCatchers & INPUT_TO_CGAME) {
        if (cgameModule)
            VM_Call(cgameModule, 2, CGENTRY_KEY, key, 0);
    }
}

void CL_TypedChar(int ch) {
    // 127 is the ASCII delete character. Field_TypeChar accepts 32 to 255 and would insert it as
    // text.
    if (ch == 127)
        return;
    if (keyCatchers & INPUT_TO_CONSOLE)
        Field_TypeChar(&conField, ch);
    else if (keyCatchers & INPUT_TO_UI) {
        // Characters share the hook with key presses, and the offset tells them apart: a typed
        // 'a', 97, arrives as 1121.
        if (uiModule && clHooks.uiKey)
            clHooks.uiKey(ch + 1024, 1);
    } else if (keyCatchers & INPUT_TO_CHAT)
        Field_TypeChar(&chatField, ch);
    else if (clientPhase.state == PHASE_OFFLINE)
        Field_TypeChar(&conField, ch);
}
