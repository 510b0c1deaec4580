/* Private profiles.
 *
 * The file is text, one record a line, every line ended by "\n":
 *
 *     PARLOVI-PROFILE 1
 *     app Buddy List
 *     key Buddy Filter
 *     val 1f000000
 *     key Window X position
 *     val 64000000
 *     app Session Manager
 *     ...
 *     end
 *
 * - The first line names the format; "end" is the last line, so that a file
 *   cut short, even at a line boundary, is recognised.
 * - "app NAME" starts an application. "key NAME" starts a key of the current
 *   application and is followed at once by "val HEX": the value, two hex
 *   digits a byte; an empty value is "val" alone.
 * - Names are not empty. In a name, '%', the control bytes (below 0x20) and
 *   DEL are written as "%XX"; every other byte, UTF-8 included, as it is.
 * - Applications, and the keys within each, come in stored order. Every
 *   application has at least one key; no name occurs twice in its list.
 * A file that breaks any of these rules is corrupt: that is logged and the
 * profile starts empty. A "\r" before a line end is tolerated.
 *
 * The whole file is rewritten on every write that changes something: into a
 * temporary file beside it, fsync, rename over the profile, fsync of the
 * directory. A crash leaves the old file or the new one, never a mix, and
 * perhaps the temporary file "NAME.new.XXXXXX". A writer holds an flock on
 * its temporary file until it is renamed, so the next open removes the
 * ones whose writer is gone and leaves those still being written.
 *
 * Profiles are shared by path: opening an open file again returns its handle
 * and counts the open. One lock guards every profile, so any thread may
 * call in, though the program uses profiles from the GUI thread only.
 *
 * [SECTION] Encoding   the records as lines and back, checked
 * [SECTION] Files      reading, the atomic rewrite, stray temporary files
 * [SECTION] Lookups    queries, and the Prf calls */
#include "pmprofile.h"

#include "handletable.h"
#include "pmlog.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Key {
    std::string name;
    std::string value;
    bool operator==(const Key &) const = default;
};

struct App {
    std::string name;
    std::vector<Key> keys;
    bool operator==(const App &) const = default;
};

using Apps = std::vector<App>;

struct Profile {
    std::string path;
    Apps apps;
    unsigned opens = 1;
};

struct Profiles {
    std::mutex lock;
    pm::HandleTable<Profile> handles{'P'};
    std::map<std::string, HINI> byPath;
};

/* Never destroyed, so a late call during exit still finds it. */
Profiles &profiles()
{
    static Profiles *p = new Profiles;
    return *p;
}

constexpr std::string_view magicLine = "PARLOVI-PROFILE 1";
constexpr off_t maxFileSize = 64 << 20;
const char hexDigits[] = "0123456789abcdef";

/* [SECTION] Encoding */

void appendHex(std::string &out, unsigned char c)
{
    out += hexDigits[c >> 4];
    out += hexDigits[c & 15];
}

void appendName(std::string &out, const std::string &name)
{
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '%') {
            out += '%';
            appendHex(out, c);
        } else {
            out += char(c);
        }
    }
}

std::string serialize(const Apps &apps)
{
    std::string out;
    out += magicLine;
    out += '\n';
    for (const App &app : apps) {
        out += "app ";
        appendName(out, app.name);
        out += '\n';
        for (const Key &key : app.keys) {
            out += "key ";
            appendName(out, key.name);
            out += "\nval";
            if (!key.value.empty())
                out += ' ';
            for (unsigned char c : key.value)
                appendHex(out, c);
            out += '\n';
        }
    }
    out += "end\n";
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool decodeHex(std::string_view text, std::string &out)
{
    if (text.size() % 2)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = hexValue(text[i]), low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out += char(high << 4 | low);
    }
    return true;
}

bool decodeName(std::string_view text, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = text[i];
        if (c < 0x20 || c == 0x7F)
            return false;
        if (c == '%') {
            if (text.size() - i < 3)
                return false;
            int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high < 0 || low < 0 || (high == 0 && low == 0))
                return false;
            c = (unsigned char)(high << 4 | low);
            i += 2;
        }
        out += char(c);
    }
    return !out.empty();
}

/* With the tag alone, payload is empty. */
bool splitTag(std::string_view line, std::string_view tag, std::string_view &payload)
{
    if (line == tag) {
        payload = {};
        return true;
    }
    if (line.size() > tag.size() && line.substr(0, tag.size()) == tag && line[tag.size()] == ' ') {
        payload = line.substr(tag.size() + 1);
        return true;
    }
    return false;
}

template <class List>
auto findNamed(List &list, std::string_view name)
{
    return std::find_if(list.begin(), list.end(), [&](const auto &item) { return item.name == name; });
}

/* On failure, *lineNo and *why tell where and what. */
bool parse(std::string_view text, Apps &apps, unsigned *lineNo, const char **why)
{
    apps.clear();
    bool valueDue = false, ended = false;
    std::string name;
    *lineNo = 0;
    for (size_t pos = 0; pos < text.size();) {
        ++*lineNo;
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) {
            *why = "last line not ended";
            return false;
        }
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::string_view payload;
        if (ended) {
            *why = "text after the end line";
            return false;
        }
        if (*lineNo == 1) {
            if (line != magicLine) {
                *why = "not a profile of this format";
                return false;
            }
        } else if (valueDue) {
            if (!splitTag(line, "val", payload)) {
                *why = "key without a value";
                return false;
            }
            if (!decodeHex(payload, apps.back().keys.back().value)) {
                *why = "bad hex value";
                return false;
            }
            valueDue = false;
        } else if (splitTag(line, "app", payload)) {
            if (!apps.empty() && apps.back().keys.empty()) {
                *why = "application without keys";
                return false;
            }
            if (!decodeName(payload, name)) {
                *why = "bad application name";
                return false;
            }
            if (findNamed(apps, name) != apps.end()) {
                *why = "application named twice";
                return false;
            }
            apps.push_back(App{name, {}});
        } else if (splitTag(line, "key", payload)) {
            if (apps.empty()) {
                *why = "key outside an application";
                return false;
            }
            if (!decodeName(payload, name)) {
                *why = "bad key name";
                return false;
            }
            std::vector<Key> &keys = apps.back().keys;
            if (findNamed(keys, name) != keys.end()) {
                *why = "key named twice";
                return false;
            }
            keys.push_back(Key{name, {}});
            valueDue = true;
        } else if (line == "end") {
            if (!apps.empty() && apps.back().keys.empty()) {
                *why = "application without keys";
                return false;
            }
            ended = true;
        } else {
            *why = "unknown line";
            return false;
        }
    }
    if (!ended) {
        ++*lineNo;
        *why = valueDue ? "key without a value" : "end line missing";
        return false;
    }
    return true;
}

/* [SECTION] Files */

enum class ReadResult { ok, missing, failed };

ReadResult readFile(const std::string &path, std::string &text, int *error)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return errno == ENOENT ? ReadResult::missing : ReadResult::failed;
    }
    struct stat st;
    ReadResult result = ReadResult::ok;
    if (fstat(fd, &st) != 0) {
        *error = errno;
        result = ReadResult::failed;
    } else if (!S_ISREG(st.st_mode)) {
        *error = EISDIR;
        result = ReadResult::failed;
    } else if (st.st_size > maxFileSize) {
        *error = EFBIG;
        result = ReadResult::failed;
    } else {
        text.clear();
        char chunk[16384];
        for (;;) {
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *error = errno;
                result = ReadResult::failed;
                break;
            }
            if (n == 0)
                break;
            text.append(chunk, size_t(n));
            if (text.size() > size_t(maxFileSize)) {
                *error = EFBIG;
                result = ReadResult::failed;
                break;
            }
        }
    }
    close(fd);
    return result;
}

bool writeAll(int fd, const std::string &text)
{
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        done += size_t(n);
    }
    return true;
}

std::string directoryOf(const std::string &path)
{
    std::string dir = std::filesystem::path(path).parent_path().string();
    return dir.empty() ? "." : dir;
}

bool saveFile(const std::string &path, const std::string &text)
{
    std::string temp = path + ".new.XXXXXX";
    /* Shared while the temporary file is made and locked; a sweep takes the
     * folder exclusively, so it never meets a temporary file not yet locked. */
    int dirFd = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0)
        flock(dirFd, LOCK_SH);
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    int error = errno;
    /* Released when the last descriptor of the file is closed, or when this
     * process dies. */
    if (fd >= 0)
        flock(fd, LOCK_EX);
    if (dirFd >= 0)
        flock(dirFd, LOCK_UN);
    if (fd < 0) {
        if (dirFd >= 0)
            close(dirFd);
        pmLog("Profile:  cannot create a temporary file for %s: %s.\n", path.c_str(), strerror(error));
        return false;
    }
    /* Keeps the lock past the checked close, until the rename. */
    int held = dup(fd);
    struct stat st;
    mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    bool ok = fchmod(fd, mode) == 0 && writeAll(fd, text) && fsync(fd) == 0;
    error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (held >= 0)
        close(held);
    if (!ok) {
        unlink(temp.c_str());
        if (dirFd >= 0)
            close(dirFd);
        pmLog("Profile:  cannot write %s: %s.\n", path.c_str(), strerror(error));
        return false;
    }
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

/* Temporary files of path left by writers that died before their rename. */
void removeStrayTemporaries(const std::string &path)
{
    std::filesystem::path p(path);
    std::string prefix = p.filename().string() + ".new.";
    int dirFd = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    flock(dirFd, LOCK_EX);
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(p.parent_path(), error)) {
        std::string name = entry.path().filename().string();
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            pmLog("Profile:  removing %s, left by a write that never ended.\n", entry.path().c_str());
            unlink(entry.path().c_str());
        }
        close(fd);
    }
    close(dirFd);
}

/* The key under which a file is shared, and the path that writes go to:
 * symbolic links resolved, so a rename replaces the real file. */
bool canonicalPath(const char *file, std::string &path)
{
    char resolved[PATH_MAX];
    if (realpath(file, resolved)) {
        path = resolved;
        return true;
    }
    if (errno != ENOENT)
        return false;
    std::filesystem::path p(file);
    std::string base = p.filename().string();
    if (base.empty() || base == "." || base == "..") {
        errno = EISDIR;
        return false;
    }
    std::string dir = p.parent_path().string();
    if (!realpath(dir.empty() ? "." : dir.c_str(), resolved))
        return false;
    path = resolved;
    if (path.back() != '/')
        path += '/';
    path += base;
    return true;
}

/* [SECTION] Lookups */

/* The bytes a query gives: a value or a list of names. */
bool fetch(const Profile &profile, PCSZ app, PCSZ key, std::string &out)
{
    out.clear();
    if (!app) {
        for (const App &a : profile.apps) {
            out += a.name;
            out += '\0';
        }
        out += '\0';
        return true;
    }
    auto a = findNamed(profile.apps, app);
    if (a == profile.apps.end())
        return false;
    if (!key) {
        for (const Key &k : a->keys) {
            out += k.name;
            out += '\0';
        }
        out += '\0';
        return true;
    }
    auto k = findNamed(a->keys, key);
    if (k == a->keys.end())
        return false;
    out = k->value;
    return true;
}

} /* namespace */

HINI PrfOpenProfile(HAB, PCSZ file)
{
    if (!file || !*file) {
        pmLog("Profile:  no file name given.\n");
        return 0;
    }
    std::string path;
    if (!canonicalPath(file, path)) {
        pmLog("Profile:  cannot open %s: %s.\n", file, strerror(errno));
        return 0;
    }

    Profiles &all = profiles();
    std::lock_guard<std::mutex> guard(all.lock);
    auto open = all.byPath.find(path);
    if (open != all.byPath.end()) {
        all.handles.find(open->second)->opens++;
        return open->second;
    }

    removeStrayTemporaries(path);
    auto profile = std::make_shared<Profile>();
    profile->path = path;
    std::string text;
    int error = 0;
    switch (readFile(path, text, &error)) {
    case ReadResult::missing:
        if (!saveFile(path, serialize(profile->apps)))
            return 0;
        break;
    case ReadResult::failed:
        pmLog("Profile:  cannot read %s: %s; starting with an empty profile.\n", path.c_str(),
              strerror(error));
        break;
    case ReadResult::ok: {
        unsigned lineNo;
        const char *why;
        if (!text.empty() && !parse(text, profile->apps, &lineNo, &why)) {
            pmLog("Profile:  %s is corrupt (line %u: %s); starting with an empty profile.\n",
                  path.c_str(), lineNo, why);
            profile->apps.clear();
        }
        break;
    }
    }

    HINI hini = all.handles.add(profile);
    if (!hini) {
        pmLog("Profile:  too many open profiles; %s not opened.\n", path.c_str());
        return 0;
    }
    all.byPath[path] = hini;
    return hini;
}

BOOL PrfCloseProfile(HINI hini)
{
    Profiles &all = profiles();
    std::lock_guard<std::mutex> guard(all.lock);
    std::shared_ptr<Profile> profile = all.handles.find(hini);
    if (!profile)
        return FALSE;
    if (--profile->opens == 0) {
        all.handles.remove(hini);
        all.byPath.erase(profile->path);
    }
    return TRUE;
}

BOOL PrfQueryProfileSize(HINI hini, PCSZ app, PCSZ key, PULONG size)
{
    if (!size)
        return FALSE;
    *size = 0;
    Profiles &all = profiles();
    std::lock_guard<std::mutex> guard(all.lock);
    std::shared_ptr<Profile> profile = all.handles.find(hini);
    std::string bytes;
    if (!profile || !fetch(*profile, app, key, bytes))
        return FALSE;
    *size = ULONG(bytes.size());
    return TRUE;
}

BOOL PrfQueryProfileData(HINI hini, PCSZ app, PCSZ key, PVOID buffer, PULONG size)
{
    if (!size)
        return FALSE;
    ULONG room = *size;
    *size = 0;
    if (!buffer && room)
        return FALSE;
    Profiles &all = profiles();
    std::lock_guard<std::mutex> guard(all.lock);
    std::shared_ptr<Profile> profile = all.handles.find(hini);
    std::string bytes;
    if (!profile || !fetch(*profile, app, key, bytes))
        return FALSE;
    ULONG n = std::min<ULONG>(room, ULONG(bytes.size()));
    if (n)
        memcpy(buffer, bytes.data(), n);
    *size = n;
    return TRUE;
}

BOOL PrfWriteProfileData(HINI hini, PCSZ app, PCSZ key, const void *data, ULONG size)
{
    if (!app || !*app || (key && !*key) || (!key && data))
        return FALSE;
    Profiles &all = profiles();
    std::lock_guard<std::mutex> guard(all.lock);
    std::shared_ptr<Profile> profile = all.handles.find(hini);
    if (!profile)
        return FALSE;

    Apps next = profile->apps;
    auto a = findNamed(next, app);
    if (!data) {
        if (a == next.end())
            return FALSE;
        if (key) {
            auto k = findNamed(a->keys, key);
            if (k == a->keys.end())
                return FALSE;
            a->keys.erase(k);
        }
        if (!key || a->keys.empty())
            next.erase(a);
    } else {
        std::string value(static_cast<const char *>(data), size);
        if (a == next.end()) {
            next.push_back(App{app, {Key{key, std::move(value)}}});
        } else {
            auto k = findNamed(a->keys, key);
            if (k == a->keys.end())
                a->keys.push_back(Key{key, std::move(value)});
            else
                k->value = std::move(value);
        }
    }

    if (next == profile->apps)
        return TRUE;
    if (!saveFile(profile->path, serialize(next)))
        return FALSE;
    profile->apps = std::move(next);
    return TRUE;
}
