// DOS names over the host: names resolved without case part by part, drives mapped to host
// folders, the current directory, TRUENAME and find-first; the environment.
#include <vextra/platform/dos.h>
#include <vextra/platform/dos_impl.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vextra {

namespace dos_detail {

// EIO would otherwise read as 5 (access denied) and be retried as a lock; DOS calls a
// failing device a read or write fault. A read-only file system is DOS's write-protected
// disk: no retry makes it writable.
uint16_t dos_error(int e, bool writing) {
    switch (e) {
        case ENOENT: return DOS_FILE_NOT_FOUND;
        case ENOTDIR: return DOS_PATH_NOT_FOUND;
        case EROFS: return DOS_WRITE_PROTECTED;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EEXIST:
        case ETXTBSY: return DOS_ACCESS_DENIED;
        case EBADF: return DOS_INVALID_HANDLE;
        case EMFILE:
        case ENFILE: return DOS_TOO_MANY_OPEN;
        case EXDEV: return DOS_NOT_SAME_DEVICE;
        case EIO: return writing ? DOS_WRITE_FAULT : DOS_READ_FAULT;
        default: return static_cast<uint16_t>(e);
    }
}

bool same_without_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

bool is_dir(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

std::string join(const std::string& dir, std::string_view part) {
    if (dir.empty()) return std::string(part);
    std::string r = dir;
    if (r.back() != '/') r += '/';
    r.append(part);
    return r;
}

namespace {

// The names in a folder, from an open descriptor of it; a read that fails ends the list.
void read_names(int fd, std::vector<std::string>* names) {
    alignas(8) char buf[32768];
    for (;;) {
        const ssize_t n = ::getdents64(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
            names->emplace_back(e->d_name);
            at += e->d_reclen;
        }
    }
}

int open_folder(const std::string& where) {
    int fd;
    do fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Folders listed for a lookup without case, kept for the run: a folder is listed again when
// its modification time has moved or when this program made, renamed or removed a name
// (anywhere: the cache is dropped). A folder changed in the last two seconds is not kept,
// since a second change within the same tick of the file system's clock would not move it.
struct listing {
    struct timespec mtime;
    std::vector<std::string> names;
};
std::map<std::string, listing> listings;

}  // namespace

void forget_listings() { listings.clear(); }

namespace {

const std::vector<std::string>* folder_names(const std::string& dir) {
    const std::string where = dir.empty() ? "." : dir;
    struct stat st;
    if (::stat(where.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    auto it = listings.find(where);
    if (it != listings.end()) {
        if (it->second.mtime.tv_sec == st.st_mtim.tv_sec &&
            it->second.mtime.tv_nsec == st.st_mtim.tv_nsec)
            return &it->second.names;
        listings.erase(it);
    }
    const int fd = open_folder(where);
    if (fd < 0) return nullptr;
    listing l{st.st_mtim, {}};
    read_names(fd, &l.names);
    ::close(fd);
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    static std::vector<std::string> fresh;
    if (now.tv_sec - st.st_mtim.tv_sec < 2) {
        fresh = std::move(l.names);
        return &fresh;
    }
    return &listings.emplace(where, std::move(l)).first->second.names;
}

// The folder's names as they are now, not kept: for a name about to be made there, after
// which the kept listings are dropped anyway.
const std::vector<std::string>* folder_names_now(const std::string& dir) {
    static std::vector<std::string> now;
    now.clear();
    const int fd = open_folder(dir.empty() ? "." : dir);
    if (fd < 0) return nullptr;
    read_names(fd, &now);
    ::close(fd);
    return &now;
}

// The entry of dir that is part: exact first, else the first without case (in name order,
// so the choice does not depend on the directory's order), else part as given.
std::string match_part(const std::string& dir, std::string_view part, bool kept_listing,
                       lookup_found* found) {
    std::string exact = join(dir, part);
    if (part == "." || part == "..") return exact;
    if (::lstat(exact.c_str(), &found->entry) == 0) {
        found->folder = true;
        found->entry_known = true;
        return exact;
    }
    const bool kept = kept_listing || listings.count(dir.empty() ? "." : dir) != 0;
    const std::vector<std::string>* names = kept ? folder_names(dir) : folder_names_now(dir);
    if (!names) return exact;
    found->folder = true;
    const std::string* best = nullptr;
    for (const std::string& n : *names)
        if (same_without_case(n, part) && (!best || n < *best)) best = &n;
    found->absent = !best;
    return best ? join(dir, *best) : exact;
}

const char* drive_root(char letter) {
    char var[] = "DOSDRIVE_X";
    var[9] = ascii_upper(letter);
    const char* v = std::getenv(var);
    return (v && *v) ? v : nullptr;
}

// The C library sizes the name itself: no page-sized buffer is filled for it.
std::string host_cwd() {
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return ".";
    std::string name(cwd);
    std::free(cwd);
    return name;
}

// The path under root of the host's cwd when the cwd lies under root ("" for root itself);
// false otherwise.
bool cwd_under(const char* root, std::string* rest) {
    std::string cwd = host_cwd();
    // The root as the host names it. A root written plainly (no ".", "..", "//") that the
    // cwd begins with is that name already: the cwd has no links or dots in it, so neither
    // has this start of it. Any other root is asked for.
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    const bool plain = !r.empty() && r[0] == '/' && r.find("//") == std::string::npos &&
                       r.find("/./") == std::string::npos && r.find("/../") == std::string::npos &&
                       !r.ends_with("/.") && !r.ends_with("/..");
    const bool begins =
        r == "/" || cwd == r ||
        (cwd.size() > r.size() && cwd.compare(0, r.size(), r) == 0 && cwd[r.size()] == '/');
    if (!plain || !begins) {
        char* real = ::realpath(root, nullptr);
        if (!real) return false;
        r = real;
        std::free(real);
    }
    if (r == "/") {
        *rest = cwd == "/" ? "" : cwd.substr(1);
        return true;
    }
    if (cwd == r) {
        rest->clear();
        return true;
    }
    if (cwd.size() > r.size() && cwd.compare(0, r.size(), r) == 0 && cwd[r.size()] == '/') {
        *rest = cwd.substr(r.size() + 1);
        return true;
    }
    return false;
}

int folder_count(const std::string& rel) {
    int n = 0;
    std::size_t i = 0;
    while (i < rel.size()) {
        std::size_t j = rel.find('/', i);
        if (j == std::string::npos) j = rel.size();
        if (j > i) ++n;
        i = j + 1;
    }
    return n;
}

// DOS wildcard match without case: '*' any run, '?' one character; "NAME.*" also
// matches NAME without an extension, as on DOS.
bool wild_match(std::string_view pat, std::string_view name) {
    std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pat.size() && (pat[p] == '?' || ascii_upper(pat[p]) == ascii_upper(name[n]))) {
            ++p;
            ++n;
        } else if (p < pat.size() && pat[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else return false;
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    if (p == pat.size()) return true;
    return pat.substr(p) == ".*";
}

}  // namespace

std::string host_path(std::string_view dos_name, uint16_t* err, lookup how, lookup_found* last) {
    if (err) *err = 0;
    std::string base;
    std::string_view rest = dos_name;
    // A mapped drive is a wall: ".." at its root is no way out of it. depth counts the
    // folders below the drive's root; walled is false for the host's own paths.
    bool walled = false;
    int depth = 0;
    // A drive's root must be a folder. The first part's lookup shows it is one when it finds
    // anything there; only when it finds nothing is the root itself asked.
    bool base_unchecked = false;
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        char letter = ascii_upper(rest[0]);
        const char* root = drive_root(letter);
        if (!root) {
            if (err) *err = DOS_PATH_NOT_FOUND;
            return std::string();
        }
        rest.remove_prefix(2);
        base = root;
        walled = true;
        // "X:NAME" is relative to the drive's current directory: the host's cwd when that is
        // on the drive, else its root.
        std::string under;
        if (!rest.empty() && rest[0] != '\\' && rest[0] != '/' && cwd_under(root, &under)) {
            base = host_cwd();
            depth = folder_count(under);
        }
        base_unchecked = true;
    } else if (!rest.empty() && rest[0] == '/') {
        base = "/";
    } else if (!rest.empty() && rest[0] == '\\') {
        const char* c = drive_root('C');
        base = c ? c : "/";
        walled = c != nullptr;
        base_unchecked = true;
    } else if (const char* c = drive_root('C')) {
        // A relative name on drive C: (the host's cwd lies on it) stays on the drive.
        std::string under;
        if (cwd_under(c, &under)) {
            walled = true;
            depth = folder_count(under);
        }
    }
    // Relative names keep an empty base: the host resolves them against its cwd.

    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < rest.size()) {
        std::size_t j = i;
        while (j < rest.size() && rest[j] != '\\' && rest[j] != '/') ++j;
        if (j > i) parts.push_back(rest.substr(i, j - i));
        i = j + 1;
    }
    if (how == lookup::as_written && parts.empty()) return std::string();
    const bool ask = how != lookup::as_written;
    auto root_fails = [&] {
        if (err) *err = DOS_PATH_NOT_FOUND;
        return join(base, rest);
    };
    std::string path = base;
    // Whether path, the folder the next part is looked up in, is still to be shown to be one.
    bool unchecked = ask && base_unchecked;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        // The folder on the way was not a folder: the rest of the name is kept as given.
        auto folder_fails = [&] {
            if (err) *err = DOS_PATH_NOT_FOUND;
            for (std::size_t m = k; m < parts.size(); ++m) path = join(path, parts[m]);
            return path;
        };
        const bool dots = parts[k] == "." || parts[k] == "..";
        if (unchecked && dots) {  // nothing is looked up in the folder for these
            unchecked = false;
            if (!is_dir(path)) return k == 0 ? root_fails() : folder_fails();
        }
        if (walled && parts[k] == "..") {
            if (depth == 0) {
                if (err) *err = DOS_PATH_NOT_FOUND;
                return path;
            }
            --depth;
        } else if (walled && parts[k] != ".") {
            ++depth;
        }
        if (!ask) {
            path = join(path, parts[k]);
            continue;
        }
        lookup_found found;
        const bool last_part = k + 1 == parts.size();
        std::string next =
            match_part(path, parts[k], !(last_part && how == lookup::full_for_create), &found);
        if (unchecked) {
            unchecked = false;
            if (!found.folder && !is_dir(path)) return k == 0 ? root_fails() : folder_fails();
        }
        path = std::move(next);
        if (!last_part) unchecked = true;
        else if (last) *last = found;
    }
    if (unchecked && !is_dir(path)) return root_fails();  // a root with no name after it
    if (path.empty()) path = ".";
    return path;
}

uint16_t resolve(const char* name, std::string* path, lookup how, lookup_found* last) {
    if (!name || !*name) return DOS_FILE_NOT_FOUND;
    uint16_t err = 0;
    *path = host_path(std::string_view(name), &err, how, last);
    if (err) return err;
    if (path->empty()) return DOS_FILE_NOT_FOUND;
    return DOS_OK;
}

}  // namespace dos_detail

using namespace dos_detail;

uint8_t dos_major_version() { return 5; }

std::string dos_host_path(std::string_view dos_name, uint16_t* err) {
    forget_end();
    return host_path(dos_name, err, lookup::full, nullptr);
}

namespace {

// The entries of the folder a search name names that match its last part, as DOS's find
// first sees them: all of them, or the first found (first_only). The result is 0, or the
// error of a search that finds nothing.
uint16_t find_entries(const char* name, uint8_t attributes, bool first_only, std::string* dir,
                      std::vector<std::string>* names) {
    forget_end();
    uint16_t dir_err;
    if (device_of(name, &dir_err).kind != device_kind::none) return dir_err;  // DOS finds a device
    std::string_view n = name ? std::string_view(name) : std::string_view();
    std::size_t cut = n.find_last_of("\\/:");
    std::string_view dir_part =
        cut == std::string_view::npos ? std::string_view() : n.substr(0, cut + 1);
    std::string_view pattern = cut == std::string_view::npos ? n : n.substr(cut + 1);
    if (pattern.empty()) return DOS_PATH_NOT_FOUND;
    uint16_t e = 0;
    if (dir_part.empty()) *dir = ".";
    else {
        *dir = dos_host_path(dir_part, &e);
        if (e) return e;
        if (dir->empty()) *dir = ".";
    }
    if (!is_dir(*dir)) return DOS_PATH_NOT_FOUND;
    bool wild = pattern.find_first_of("*?") != std::string_view::npos;
    if (pattern == "*.*") pattern = "*";
    DIR* d = ::opendir(dir->c_str());
    if (!d) return dos_error(errno);
    while (struct dirent* ent = ::readdir(d)) {
        std::string_view en(ent->d_name);
        if (en == "." || en == "..") continue;
        if (!wild_match(pattern, en)) continue;
        bool hidden = en[0] == '.';  // the host's hidden files
        bool directory = is_dir(join(*dir, en));
        // Plain files are always found; directories and hidden entries only when asked for.
        if (directory && !(attributes & 0x10)) continue;
        if (hidden && !(attributes & 0x02)) continue;
        names->emplace_back(en);
        if (first_only) break;
    }
    ::closedir(d);
    if (!names->empty()) return DOS_OK;
    return wild ? DOS_NO_MORE_FILES : uint16_t{DOS_FILE_NOT_FOUND};
}

}  // namespace

uint16_t dos_find_first(const char* name, uint8_t attributes) {
    std::string dir;
    std::vector<std::string> names;
    return find_entries(name, attributes, true, &dir, &names);
}

uint16_t dos_find_first(const char* name, uint8_t attributes, dos_find* found) {
    found->pending.clear();
    const uint16_t e = find_entries(name, attributes, false, &found->folder, &found->pending);
    if (e) return e;
    if (found->pending.empty()) {  // a device: its own name, nothing on a disk
        const std::string_view n(name);
        found->name = std::string(n.substr(n.find_last_of("\\/:") + 1));
        found->attributes = 0x40;
        found->time = found->date = 0;
        found->size = 0;
        return DOS_OK;
    }
    // In name order, so a search gives the same entries in the same order each time.
    std::sort(found->pending.begin(), found->pending.end(), std::greater<>());
    const uint16_t next = dos_find_next(found);
    return next == DOS_NO_MORE_FILES ? uint16_t{DOS_FILE_NOT_FOUND} : next;
}

uint16_t dos_find_next(dos_find* found) {
    forget_end();
    while (!found->pending.empty()) {
        found->name = std::move(found->pending.back());
        found->pending.pop_back();
        struct stat st;
        if (::stat(join(found->folder, found->name).c_str(), &st) != 0) continue;  // gone since
        found->attributes = static_cast<uint8_t>(S_ISDIR(st.st_mode) ? 0x10 : 0x20);
        if (found->name[0] == '.') found->attributes |= 0x02;
        struct tm t {};
        const time_t when = st.st_mtim.tv_sec;
        ::localtime_r(&when, &t);
        const int year = t.tm_year + 1900 < 1980 ? 1980 : t.tm_year + 1900;
        found->date =
            static_cast<uint16_t>(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
        found->time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
        found->size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
        return DOS_OK;
    }
    return DOS_NO_MORE_FILES;
}

uint16_t dos_get_cwd(std::string* dos_dir) {
    forget_end();
    std::string rest;
    const char* c = drive_root('C');
    if (c && cwd_under(c, &rest)) {
        std::string r = "C:\\";
        for (char ch : rest) r += ch == '/' ? '\\' : ch;
        *dos_dir = r;
    } else {
        *dos_dir = host_cwd();
    }
    return DOS_OK;
}

std::string dos_truename(std::string_view name) {
    forget_end();
    // The start the parts hang from: "X:" for a drive, "" for the host's root.
    std::string root;
    std::string_view rest = name;
    std::vector<std::string> parts;
    auto add_parts = [&parts](std::string_view p) {
        std::size_t i = 0;
        while (i <= p.size()) {
            std::size_t j = i;
            while (j < p.size() && p[j] != '\\' && p[j] != '/') ++j;
            const std::string_view part = p.substr(i, j - i);
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();  // the root has no parent
            } else if (!part.empty() && part != ".") {
                std::string up(part);
                for (char& c : up) c = ascii_upper(c);
                parts.push_back(up);
            }
            i = j + 1;
        }
    };
    // The current directory of a drive: the host's when it lies on that drive, else its root.
    auto add_cwd_of = [&add_parts](const char* drive_host_root) {
        std::string under;
        if (drive_host_root && cwd_under(drive_host_root, &under)) add_parts(under);
    };

    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        const char letter = ascii_upper(rest[0]);
        root = std::string(1, letter) + ":";
        rest.remove_prefix(2);
        if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) add_cwd_of(drive_root(letter));
    } else if (!rest.empty() && rest[0] == '/') {
        // A host path: on a mapped drive it is that drive's name for the same file (the
        // drive whose folder holds it most closely, when folders nest).
        const std::string host(rest);
        std::size_t best = 0;
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            const char* r = drive_root(letter);
            char* real = r ? ::realpath(r, nullptr) : nullptr;
            if (!real) continue;
            std::string top(real);
            std::free(real);
            if (top == "/") top.clear();  // the whole host is this drive
            const bool holds =
                host.size() >= top.size() && host.compare(0, top.size(), top) == 0 &&
                (host.size() == top.size() || host[top.size()] == '/' || host[top.size()] == '\\');
            if (holds && (root.empty() || top.size() > best)) {
                root = std::string(1, letter) + ":";
                best = top.size();
            }
        }
        if (!root.empty()) rest.remove_prefix(best);
    } else if (!rest.empty() && rest[0] == '\\') {
        if (drive_root('C')) root = "C:";
    } else {
        std::string cwd;
        dos_get_cwd(&cwd);
        if (cwd.size() >= 2 && cwd[1] == ':') {
            root = cwd.substr(0, 2);
            add_parts(std::string_view(cwd).substr(2));
        } else {
            add_parts(cwd);
        }
    }
    add_parts(rest);

    std::string out = root.empty() ? "/" : root + "\\";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += root.empty() ? '/' : '\\';
        out += parts[k];
    }
    return out;
}

uint16_t dos_chdir(const char* name) {
    forget_end();
    std::string path;
    uint16_t e = resolve(name, &path);
    if (e) return e == DOS_FILE_NOT_FOUND ? uint16_t{DOS_PATH_NOT_FOUND} : e;
    if (::chdir(path.c_str()) != 0) {
        uint16_t d = dos_error(errno);
        return d == DOS_FILE_NOT_FOUND ? uint16_t{DOS_PATH_NOT_FOUND} : d;
    }
    return DOS_OK;
}

const char* dos_getenv(const char* name) { return std::getenv(name); }

bool dos_same_file(const char* a, const char* b) {
    forget_end();
    std::string pa, pb;
    if (resolve(a, &pa) || resolve(b, &pb)) return false;
    if (pa == pb) return true;
    struct stat sa, sb;
    return ::stat(pa.c_str(), &sa) == 0 && ::stat(pb.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void dos_setenv(const char* name, const char* value) { ::setenv(name, value, 1); }

}  // namespace vextra
