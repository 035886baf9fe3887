// The key layer beyond the binding store: the catcher order, Escape, the edit lines.
#pragma once

struct editField_t;

int Key_AnyDownCount();
void CL_KeyReleased(int key, int time);
void CL_ConsoleLineKey(int key);
void CL_ChatLineKey(int key);
void Field_KeyPress(editField_t *field, int key);
void Field_TypeChar(editField_t *field, int ch);
void Field_PasteClipboard(editField_t *field);
void Field_DrawSized(editField_t *field, int x, int y, int width, int size, bool showCursor, bool showCodes);
void Field_DrawSmall(editField_t *field, int x, int y, int width, bool showCursor, bool showCodes);
void Field_DrawLarge(editField_t *field, int x, int y, int width, bool showCursor, bool showCodes);
void CL_UIMouse(int dx, int dy);
void CL_CGameMouse(int dx, int dy);
