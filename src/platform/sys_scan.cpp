// Directory listings: by extension or subdirectory in one folder, or a
// recursive listing filtered by a path pattern.
#include "common/com_wildcard.h"
#include "common/common.h"
#include "platform/sys_public.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

// Builds null-terminated arrays of cloned file names. Sys_ScanDirectory starts from an empty
// scanList_t and either passes it to the recursive Sys_ListFiltered, when a filter is given, or
// reads a single folder and tests names with Sys_NameHasExtension. Both paths append through
// Sys_ListAdd and stop at SYS_MAX_LISTED names. The caller owns the array and gives it back to
// Sys_ReleaseFileList; an empty result is a null pointer with a count of 0.
constexpr int SYS_MAX_LISTED = 20479;

namespace {

struct scanList_t {
    char **names;
    int count;
    int capacity;
};

void Sys_ListAdd(scanList_t &list, const char *name) {
    // One slot stays free for the closing null. Capacity goes 64, 128 and so on to 16384, then is
    // cut to 20480, which holds 20479 names and the null. The limit itself is checked by the
    // callers, not here.
    if (list.count + 1 >= list.capacity) {
        int capacity = list.capacity ? list.capacity * 2 : 64;
        capacity = std::min(capacity, SYS_MAX_LISTED + 1);
        char **grown = (char **)Z_Malloc(capacity * (int)sizeof(char *));
        if (list.names) {
            memcpy(grown, list.names, list.count * sizeof(char *));
            Z_Free(list.names);
        }
        list.names = grown;
        list.capacity = capacity;
    }
    list.names[list.count++] = Z_CloneString(name);
    list.names[list.count] = nullptr;
}

// Recursive listing below base; relative is the folder below it, "" at the top.
void Sys_ListFiltered(scanList_t &list, const char *base, const char *relative, const char *filter) {
    char folder[MAX_OSPATH];
    if (relative[0])
        snprintf(folder, sizeof(folder), "%s/%s", base, relative);
    else
        snprintf(folder, sizeof(folder), "%s", base);
    DIR *dir = opendir(folder);
    if (!dir) {
        Sys_ReportOpenFailure(errno);
        return;
    }
    while (struct dirent *entry = readdir(dir)) {
        if (list.count >= SYS_MAX_LISTED)
            break;
        // "." and ".." name no file of their own; listing them would offer
        // "maps/.." as a game path.
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, ".."))
            continue;
        char full[MAX_OSPATH];
        // A cut-off path could name a different file, so an entry that does not fit is skipped.
        if (snprintf(full, sizeof(full), "%s/%s", folder, entry->d_name) >= (int)sizeof(full))
            continue;
        struct stat st;
        if (stat(full, &st) != 0)
            continue;
        char name[MAX_OSPATH];
        if (relative[0]) {
            if (snprintf(name, sizeof(name), "%s/%s", relative, entry->d_name) >= (int)sizeof(name))
                continue;
        } else {
            snprintf(name, sizeof(name), "%s", entry->d_name);
        }
        // lstat keeps a symbolic link loop from recursing without end.
        struct stat lst;
        if (S_ISDIR(st.st_mode) && lstat(full, &lst) == 0 && !S_ISLNK(lst.st_mode))
            Sys_ListFiltered(list, base, name, filter);
        // Checked again because the recursion above may have filled the list. Folders are matched
        // like files and come after their own contents; a linked folder can be listed although it
        // is not entered.
        if (list.count < SYS_MAX_LISTED && Com_MatchPathWildcard(filter, name))
            Sys_ListAdd(list, name);
    }
    closedir(dir);
}

// Without wildcards this is a suffix test that ignores case and needs no dot: "cfg" accepts
// "my.cfg" and also "mycfg". With wildcards a name that has no dot is refused, even for "*".
bool Sys_NameHasExtension(const char *name, const char *extension, bool wildcards) {
    if (!extension[0])
        return true;
    if (wildcards) {
        const char *dot = strrchr(name, '.');
        if (!dot)
            return false;
        // A pattern with a '.' of its own ("*.c?g") is meant for the whole name.
        return Com_MatchWildcardSimple(extension, strchr(extension, '.') ? name : dot + 1);
    }
    size_t n = strlen(name), e = strlen(extension);
    return n >= e && !V_strcmpi(name + n - e, extension);
}

} // namespace

char **Sys_ScanDirectory(const char *directory, const char *extension, const char *filter, int *count,
                         bool subdirectories) {
    scanList_t list = {};
    *count = 0;
    // A filter takes precedence: extension and subdirectories are not looked at, and the names
    // stay in the order they were read, unsorted.
    if (filter) {
        Sys_ListFiltered(list, directory, "", filter);
        *count = list.count;
        return list.names;
    }

    char ext[MAX_OSPATH];
    V_strncpyz(ext, extension ? extension : "", sizeof(ext));
    // "/" as the extension asks for folders; clearing ext then lets every folder name through.
    if (!strcmp(ext, "/")) {
        subdirectories = true;
        ext[0] = 0;
    }
    DIR *dir = opendir(directory);
    if (!dir) {
        Sys_ReportOpenFailure(errno);
        return nullptr;
    }
    bool wildcards = strchr(ext, '*') || strchr(ext, '?');
    const char *pattern = ext;
    // The text compared starts after the last dot, so ".c?g" has to become "c?g" to match "a.cfg".
    if (wildcards && ext[0] == '.' && ext[1])
        pattern = ext + 1;
    while (struct dirent *entry = readdir(dir)) {
        if (list.count >= SYS_MAX_LISTED)
            break;
        char full[MAX_OSPATH];
        if (snprintf(full, sizeof(full), "%s/%s", directory, entry->d_name) >= (int)sizeof(full))
            continue;
        struct stat st;
        if (stat(full, &st) != 0)
            continue;
        if (subdirectories != S_ISDIR(st.st_mode))
            continue;
        if (!Sys_NameHasExtension(entry->d_name, pattern, wildcards))
            continue;
        Sys_ListAdd(list, entry->d_name);
    }
    closedir(dir);
    if (!list.count)
        return nullptr;
    Com_SortStrings(list.names, list.count, ext[0] != 0);
    *count = list.count;
    return list.names;
}

void Sys_ReleaseFileList(char **list) {
    if (!list)
        return;
    // Relies on the null that Sys_ListAdd keeps after the last name, so no count is needed.
    for (char **p = list; *p; p++)
        Z_Free(*p);
    Z_Free(list);
}

