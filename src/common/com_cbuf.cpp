// The command buffer (first cut; replaced by the full scanner).
#include "common.h"

#include <cstring>

static struct {
    char data[65536];
    int cursize;
} cbuf;

void Cbuf_Reset() { cbuf.cursize = 0; }
bool Cbuf_IsEmpty() { return cbuf.cursize == 0; }

void Cbuf_AddText(const char *text) {
    int len = (int)strlen(text);
    if (cbuf.cursize + len >= (int)sizeof(cbuf.data)) {
        Com_Print("Cbuf_AddText: overflow\n");
        return;
    }
    memcpy(cbuf.data + cbuf.cursize, text, len);
    cbuf.cursize += len;
}

void Cbuf_InsertText(const char *text) {
    int len = (int)strlen(text);
    if (cbuf.cursize + len + 1 > (int)sizeof(cbuf.data)) {
        Com_Print("Cbuf_InsertText overflowed\n");
        return;
    }
    memmove(cbuf.data + len + 1, cbuf.data, cbuf.cursize);
    memcpy(cbuf.data, text, len);
    cbuf.data[len] = '\n';
    cbuf.cursize += len + 1;
}

int Cbuf_Add(const char *text, int position) {
    if (position < 0 || position > cbuf.cursize)
        position = cbuf.cursize;
    int len = (int)strlen(text);
    if (cbuf.cursize + len + 1 > (int)sizeof(cbuf.data))
        return position;
    memmove(cbuf.data + position + len + 1, cbuf.data + position, cbuf.cursize - position);
    memcpy(cbuf.data + position, text, len);
    cbuf.data[position + len] = '\n';
    cbuf.cursize += len + 1;
    return position + len + 1;
}

void Cbuf_ExecuteText(int mode, const char *text) {
    switch (mode) {
    case EXEC_NOW:
        if (text && text[0])
            Cmd_RunLine(text);
        break;
    case EXEC_INSERT:
        Cbuf_InsertText(text);
        break;
    default:
        Cbuf_AddText(text);
        break;
    }
}

void Cbuf_Run() {
    while (cbuf.cursize) {
        bool quotes = false;
        int i = 0;
        for (; i < cbuf.cursize; i++) {
            if (cbuf.data[i] == '"')
                quotes = !quotes;
            if ((!quotes && cbuf.data[i] == ';') || cbuf.data[i] == '\n' || cbuf.data[i] == '\r')
                break;
        }
        char line[MAX_STRING_CHARS];
        int n = i < MAX_STRING_CHARS - 1 ? i : MAX_STRING_CHARS - 1;
        memcpy(line, cbuf.data, n);
        line[n] = 0;
        if (i == cbuf.cursize)
            cbuf.cursize = 0;
        else {
            i++;
            cbuf.cursize -= i;
            memmove(cbuf.data, cbuf.data + i, cbuf.cursize);
        }
        Cmd_RunLine(line);
    }
}
