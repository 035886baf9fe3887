// Edit fields (one line being typed) and tab completion.
#pragma once

#include "vt_types.h"
#include "common/com_cmd.h"

constexpr int MAX_EDIT_LINE = 512;

struct editField_t {
    int cursor;
    int scroll;
    int widthInChars;
    char buffer[MAX_EDIT_LINE];
};

void Field_Reset(editField_t *field);
void Field_CompleteLine(editField_t *field);
void Field_CompleteTokens(const char *text, bool commands, bool cvars);
void Field_CompleteFromFiles(const char *dir, const char *ext, bool stripExt, int listFlags);
// The same, offering only the names `accept` takes.
void Field_CompleteFromFilesWhere(const char *dir, const char *ext, bool stripExt, int listFlags,
                                  bool (*accept)(const char *name));
// Completes from the names a visitor walk offers (key names, say).
void Field_CompleteFromNames(void (*forEachName)(nameVisitor_t visitor));
// Appends a command text (quoted when it holds ';') and a space.
void Field_CompleteWithCommandText(const char *text);
void Field_AddSpace();
void Field_CollectMatch(const char *name);
void Field_PrintMatch(const char *name);
void Field_PrintCvarMatch(const char *name);
bool Field_FinishCompletion();

// -- console input history ---------------------------------------------------
constexpr int HISTORY_LINES = 32;
void History_Add(const editField_t *field);
bool History_StepBack(editField_t *field);
bool History_StepForward(editField_t *field);
void History_Reset();
