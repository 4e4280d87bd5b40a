// Compound-file reading on libgsf, shaped like the structured-storage calls.
#include "platform/storage/storage.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include "platform/base/error.h"
#include "platform/files/paths.h"
#include "platform/text/text.h"

namespace {

// The first eight bytes of every compound file.
constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

std::mutex g_heldMutex;
// The string is allocated once and not deleted, so it stays usable while other static objects are
// being destroyed at exit.
std::string& HeldPath() {
    static auto* path = new std::string();
    return *path;
}

// libgsf reports damaged files through GLib's log as "critical" and "warning" messages
// before it answers with an error; the answer is what counts, so the messages are dropped.
void QuietGsfLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void InitGsf() {
    static std::once_flag once;
    std::call_once(once, [] {
        gsf_init();
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);
        g_log_set_handler("libgsf:msole", levels, QuietGsfLog, nullptr);
        g_log_set_handler("libgsf", levels, QuietGsfLog, nullptr);
    });
}

// One open file: the lock, libgsf's objects, and the lock that serialises calls on them.
struct Package {
    std::mutex mutex;
    GsfInput* input = nullptr;
    GsfInfile* root = nullptr;
    DWORD mode = 0;
    // Runs when the last Stream or Storage sharing the package lets go of it, by which time each
    // of them has released its own libgsf object, or at once when StgOpenStorage fails after
    // making it.
    ~Package() {
        if (root != nullptr) g_object_unref(root);
        if (input != nullptr) g_object_unref(input);  // closes the file and so ends its lock
    }
};

// Gives Stream and Storage their reference count. It starts at 1, so the pointer handed out after
// new already carries the caller's reference, and the last Release deletes the object.
template <class T>
class RefCounted : public T {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is taken into a local because refs_ must not be read again once the reference
        // is given up: another thread may have deleted the object.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<ULONG> refs_{1};
};

// Simple upper-casing of one UTF-16 unit, the rule element names are compared by.
char16_t FoldUnit(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    return static_cast<char16_t>(g_unichar_toupper(c));
}

bool SameName(WStringView a, WStringView b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldUnit(a[i]) != FoldUnit(b[i])) return false;
    }
    return true;
}

// A name of 31 units passes and one of 32 is refused; a null pointer gets its own error, apart
// from the one for an empty name.
HRESULT CheckName(const WCHAR* name, WString& out) {
    if (name == nullptr) return STG_E_INVALIDPOINTER;
    out = name;
    if (out.empty() || out.size() > kStgMaxNameLength) return STG_E_INVALIDNAME;
    for (char16_t c : out) {
        if (c == u'\\' || c == u'/' || c == u':' || c == u'!') return STG_E_INVALIDNAME;
    }
    return S_OK;
}

// This layer only reads; sub-elements must be opened exclusively, as Windows requires.
HRESULT CheckChildMode(DWORD mode) {
    if ((mode & (STGM_WRITE | STGM_READWRITE | STGM_CREATE | STGM_DELETEONRELEASE)) != 0)
        return STG_E_INVALIDFLAG;
    // The share mode is a field, not separate bits: STGM_SHARE_DENY_READ (0x30) contains the bit
    // of STGM_SHARE_EXCLUSIVE (0x10), so the whole masked value is compared.
    if ((mode & 0x70) != STGM_SHARE_EXCLUSIVE) return STG_E_INVALIDFLAG;
    return S_OK;
}

void FillStat(STATSTG* stat, DWORD statFlag, const WString& name, DWORD type, uint64_t size, DWORD mode) {
    std::memset(stat, 0, sizeof(*stat));
    stat->type = type;
    stat->cbSize.QuadPart = size;
    stat->grfMode = mode;
    if (statFlag != STATFLAG_NONAME) {
        auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc((name.size() + 1) * sizeof(WCHAR)));
        if (copy != nullptr) {
            std::memcpy(copy, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
        }
        stat->pwcsName = copy;
    }
}

// A read position over one libgsf input. It takes over the caller's reference on the input and
// shares the Package, so the file stays open even after the storage it came from is released. The
// constructor asks libgsf for the size without locking, so whoever creates a Stream must hold the
// package mutex.
class Stream final : public RefCounted<IStream> {
public:
    Stream(std::shared_ptr<Package> pkg, GsfInput* input, WString name)
        : pkg_(std::move(pkg)),
          input_(input),
          name_(std::move(name)),
          size_(static_cast<uint64_t>(gsf_input_size(input))) {}
    ~Stream() override {
        // The guard goes out of scope before the members are destroyed, so the mutex is already
        // unlocked when dropping pkg_ destroys the Package that contains it.
        std::lock_guard<std::mutex> lock(pkg_->mutex);
        g_object_unref(input_);
    }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead != nullptr) *pcbRead = 0;
        if (pv == nullptr && cb != 0) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> lock(pkg_->mutex);
        if (pos_ >= size_ || cb == 0) return S_OK;
        // Clamps to what is left: in a stream of 100 bytes at position 90, a request for 50 reads
        // 10 and still answers S_OK.
        const uint64_t want = std::min<uint64_t>(cb, size_ - pos_);
        // pos_ is the position that counts; libgsf's own is set from it before each read, so a
        // read that failed part way does not shift the next one. The seek answers true on failure.
        if (gsf_input_seek(input_, static_cast<gsf_off_t>(pos_), G_SEEK_SET)) return STG_E_READFAULT;
        // libgsf hands out at most what its buffers hold in one call: read in pieces.
        constexpr uint64_t kChunk = 1 << 16;
        uint64_t done = 0;
        while (done < want) {
            const uint64_t n = std::min(kChunk, want - done);
            const guint8* data =
                gsf_input_read(input_, static_cast<size_t>(n), static_cast<guint8*>(pv) + done);
            if (data == nullptr) return STG_E_READFAULT;
            done += n;
        }
        pos_ += done;
        if (pcbRead != nullptr) *pcbRead = static_cast<ULONG>(done);
        return S_OK;
    }

    // The package is read-only.
    HRESULT Write(const void*, ULONG, ULONG* written) override {
        if (written) *written = 0;
        return STG_E_ACCESSDENIED;
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        std::lock_guard<std::mutex> lock(pkg_->mutex);
        int64_t base = 0;
        switch (origin) {
            case STREAM_SEEK_SET:
                base = 0;
                break;
            case STREAM_SEEK_CUR:
                base = static_cast<int64_t>(pos_);
                break;
            case STREAM_SEEK_END:
                base = static_cast<int64_t>(size_);
                break;
            default:
                return STG_E_INVALIDFUNCTION;
        }
        int64_t target = 0;
        // Refuses an overflow or a negative target and leaves pos_ as it was. A target past the
        // end is accepted: with size 100, moving 20 from the end gives 120, where Read answers
        // S_OK with no bytes.
        if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
        pos_ = static_cast<uint64_t>(target);
        if (newPosition != nullptr) newPosition->QuadPart = pos_;
        return S_OK;
    }

    HRESULT Stat(STATSTG* stat, DWORD statFlag) override {
        if (stat == nullptr) return STG_E_INVALIDPOINTER;
        // No lock is needed: name, size and mode do not change once the object exists.
        FillStat(stat, statFlag, name_, STGTY_STREAM, size_, pkg_->mode);
        return S_OK;
    }

private:
    std::shared_ptr<Package> pkg_;
    GsfInput* input_;
    WString name_;
    uint64_t size_;
    uint64_t pos_ = 0;
};

// One directory of the package. It owns a reference on dir_, and each object it opens shares pkg_
// rather than pointing back here, so children may outlive their parent.
class Storage final : public RefCounted<IStorage> {
public:
    Storage(std::shared_ptr<Package> pkg, GsfInfile* dir, WString name)
        : pkg_(std::move(pkg)), dir_(dir), name_(std::move(name)) {}
    ~Storage() override {
        std::lock_guard<std::mutex> lock(pkg_->mutex);
        g_object_unref(dir_);
    }

    HRESULT OpenStream(const WCHAR* name, void*, DWORD mode, DWORD, IStream** out) override {
        if (out == nullptr) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        WString wanted;
        HRESULT hr = CheckName(name, wanted);
        if (FAILED(hr)) return hr;
        if (FAILED(hr = CheckChildMode(mode))) return hr;
        std::lock_guard<std::mutex> lock(pkg_->mutex);
        GsfInput* child = nullptr;
        WString found;
        if (FAILED(hr = FindChild(wanted, false, child, found))) return hr;
        *out = new Stream(pkg_, child, std::move(found));
        return S_OK;
    }

    HRESULT OpenStorage(const WCHAR* name, IStorage* priority, DWORD mode, WCHAR** snbExclude, DWORD,
                        IStorage** out) override {
        if (out == nullptr) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        if (priority != nullptr || snbExclude != nullptr) return STG_E_INVALIDPARAMETER;
        WString wanted;
        HRESULT hr = CheckName(name, wanted);
        if (FAILED(hr)) return hr;
        if (FAILED(hr = CheckChildMode(mode))) return hr;
        std::lock_guard<std::mutex> lock(pkg_->mutex);
        GsfInput* child = nullptr;
        WString found;
        // FindChild succeeds here only for a child that is a GsfInfile, which the cast below
        // relies on.
        if (FAILED(hr = FindChild(wanted, true, child, found))) return hr;
        *out = new Storage(pkg_, GSF_INFILE(child), std::move(found));
        return S_OK;
    }

    HRESULT Stat(STATSTG* stat, DWORD statFlag) override {
        if (stat == nullptr) return STG_E_INVALIDPOINTER;
        FillStat(stat, statFlag, name_, STGTY_STORAGE, 0, pkg_->mode);
        return S_OK;
    }

private:
    // Looks the name up among the children without regard to case; the first match
    // counts. On success `child` holds a new reference.
    HRESULT FindChild(const WString& wanted, bool wantStorage, GsfInput*& child, WString& found) {
        const int count = gsf_infile_num_children(dir_);
        for (int i = 0; i < count; ++i) {
            const char* raw = gsf_infile_name_by_index(dir_, i);
            if (raw == nullptr) continue;
            const WString have = Utf8ToWide(raw);
            if (!SameName(have, wanted)) continue;
            GsfInput* in = gsf_infile_child_by_index(dir_, i);
            if (in == nullptr) return STG_E_DOCFILECORRUPT;
            // The type test alone is not enough, since libgsf's compound-file reader uses one
            // class for streams and storages; a stream answers -1 children, an empty storage 0.
            const bool isStorage = GSF_IS_INFILE(in) && gsf_infile_num_children(GSF_INFILE(in)) >= 0;
            // A match of the wrong kind ends the search, and the reference just taken must be
            // given back.
            if (isStorage != wantStorage) {
                g_object_unref(in);
                return STG_E_FILENOTFOUND;
            }
            child = in;
            found = have;
            return S_OK;
        }
        return STG_E_FILENOTFOUND;
    }

    std::shared_ptr<Package> pkg_;
    GsfInfile* dir_;
    WString name_;
};

// libgsf builds its tree of directory entries by recursion along the sibling and child
// links, so a directory whose links run very deep (a folder of tens of thousands of
// entries chained one after another) exhausts the stack. Such a file is refused before
// libgsf sees it. The walk reads the header, the sector allocation table and the
// directory itself; anything it cannot follow is left to libgsf's own checks.
constexpr size_t kMaxDirectoryDepth = 4096;
constexpr size_t kMaxDirectoryBytes = 64u << 20;  // 512 Ki entries, far beyond any package
constexpr uint32_t kEndOfChain = 0xFFFFFFFAu;     // this and above: no further sector

// Reads exactly n bytes or fails; end of file before n counts as failure. pread leaves the
// descriptor's offset alone, so the checks made ahead of libgsf do not disturb where its stream
// starts.
bool ReadAt(int fd, uint64_t offset, void* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got =
            ::pread(fd, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(offset + done));
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

uint32_t U32At(const std::vector<unsigned char>& b, size_t off) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}

// Works in three steps: gathers the sector numbers of the allocation table and loads it, follows
// the directory's chain through it, then measures how deep the entries are linked. True means the
// file is refused.
bool DirectoryTooDeep(int fd, uint64_t fileSize) {
    std::vector<unsigned char> header(512);
    if (!ReadAt(fd, 0, header.data(), header.size())) return false;
    const unsigned shift = header[0x1E] | (header[0x1F] << 8);
    if (shift != 9 && shift != 12) return false;
    const size_t sector = size_t{1} << shift;
    const uint64_t sectors = fileSize / sector;  // an upper bound of every count below
    // Sector 0 comes after the header, which takes up one whole sector: with 512-byte sectors,
    // sector 0 starts at 512 and sector 3 at 2048. The sum is 64-bit so that a large number does
    // not wrap.
    auto sectorOffset = [&](uint32_t s) { return (static_cast<uint64_t>(s) + 1) * sector; };

    // The sector numbers of the allocation table: 109 in the header, the rest in a chain.
    std::vector<uint32_t> fatSectors;
    const uint32_t fatCount = U32At(header, 0x2C);
    if (fatCount > sectors) return false;
    // 109 four-byte numbers from 0x4C end exactly at byte 512, the end of the header buffer.
    for (size_t i = 0; i < 109 && fatSectors.size() < fatCount; ++i)
        fatSectors.push_back(U32At(header, 0x4C + 4 * i));
    std::vector<unsigned char> buf(sector);
    uint32_t difat = U32At(header, 0x44);
    // The hop limit ends a chain that loops: no valid chain visits more sectors than the file has.
    for (uint64_t hops = 0; fatSectors.size() < fatCount && difat < kEndOfChain && hops <= sectors; ++hops) {
        if (!ReadAt(fd, sectorOffset(difat), buf.data(), sector)) return false;
        // The last number in the sector links to the next one of the chain, so a 512-byte sector
        // yields 127 table sectors and one link.
        for (size_t k = 0; k + 1 < sector / 4 && fatSectors.size() < fatCount; ++k)
            fatSectors.push_back(U32At(buf, 4 * k));
        difat = U32At(buf, sector - 4);
    }
    std::vector<uint32_t> fat;
    for (uint32_t s : fatSectors) {
        if (!ReadAt(fd, sectorOffset(s), buf.data(), sector)) return false;
        // Joined in order, so fat[n] is the sector that follows sector n in its chain.
        for (size_t k = 0; k < sector / 4; ++k) fat.push_back(U32At(buf, 4 * k));
    }

    // The directory: 128-byte entries along its sector chain.
    std::vector<unsigned char> dir;
    uint32_t s = U32At(header, 0x30);
    for (uint64_t hops = 0; s < kEndOfChain && hops <= sectors; ++hops) {
        if (!ReadAt(fd, sectorOffset(s), buf.data(), sector)) return false;
        dir.insert(dir.end(), buf.begin(), buf.end());
        if (dir.size() > kMaxDirectoryBytes) return true;
        if (s >= fat.size()) break;
        s = fat[s];
    }
    const size_t entries = dir.size() / 128;
    if (entries == 0) return false;

    // Deepest path along left, right and child links from the root entry.
    std::vector<uint32_t> depth(entries, 0);  // 0: not reached yet
    std::vector<uint32_t> stack = {0};
    depth[0] = 1;
    while (!stack.empty()) {
        const uint32_t e = stack.back();
        stack.pop_back();
        if (depth[e] > kMaxDirectoryDepth) return true;
        for (size_t link : {0x44, 0x48, 0x4C}) {
            const uint32_t next = U32At(dir, static_cast<size_t>(e) * 128 + link);
            // The range test drops the no-link mark as well as stray numbers. The depth test lets
            // each entry be pushed only once, so links that form a cycle come to an end.
            if (next < entries && depth[next] == 0) {
                depth[next] = depth[e] + 1;
                stack.push_back(next);
            }
        }
    }
    return false;
}

HRESULT HResultFromOpenErrno(int err) {
    switch (err) {
        case ENOENT:
            return STG_E_FILENOTFOUND;
        case ENOTDIR:
            return STG_E_PATHNOTFOUND;
        case EACCES:
        case EPERM:
            return STG_E_ACCESSDENIED;
        case EMFILE:
        case ENFILE:
            return STG_E_TOOMANYOPENFILES;
        case ENOMEM:
            return STG_E_INSUFFICIENTMEMORY;
        default:
            return STG_E_READFAULT;
    }
}

}  // namespace

void* CoTaskMemAlloc(size_t size) {
    // malloc(0) may return null, so one byte is asked for instead and null means only that the
    // allocation failed.
    return std::malloc(size == 0 ? 1 : size);
}
void CoTaskMemFree(void* p) {
    std::free(p);
}

void StgSetHeldForTest(const WCHAR* path) {
    std::string native;
    if (path != nullptr && *path != 0) {
        DWORD code = 0;
        // Converted the same way as in StgOpenStorage, so the two native strings compare equal for
        // one path. A path that cannot be converted clears the switch.
        if (!WidePathToNative(WStringView(path), native, &code)) native.clear();
    }
    std::lock_guard<std::mutex> lock(g_heldMutex);
    HeldPath() = native;
}

// The order matters: the lock is taken before any content is read, and the signature and depth
// checks run before libgsf is given the file. Until fdopen succeeds, each failing path closes fd
// itself.
HRESULT StgOpenStorage(const WCHAR* name, IStorage* priority, DWORD mode, WCHAR** snbExclude, DWORD,
                       IStorage** out) {
    if (out == nullptr) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (name == nullptr) return STG_E_INVALIDNAME;
    if (priority != nullptr || snbExclude != nullptr) return STG_E_INVALIDPARAMETER;
    if ((mode & (STGM_WRITE | STGM_READWRITE | STGM_CREATE | STGM_DELETEONRELEASE)) != 0)
        return STG_E_INVALIDFLAG;
    const DWORD share = mode & 0x70;
    if (share != 0 && share != STGM_SHARE_EXCLUSIVE && share != STGM_SHARE_DENY_READ &&
        share != STGM_SHARE_DENY_WRITE && share != STGM_SHARE_DENY_NONE) {
        return STG_E_INVALIDFLAG;
    }

    std::string native;
    DWORD code = 0;
    if (!WidePathToNative(WStringView(name), native, &code)) {
        return code == ERROR_PATH_NOT_FOUND ? STG_E_PATHNOTFOUND : STG_E_INVALIDNAME;
    }
    {
        std::lock_guard<std::mutex> lock(g_heldMutex);
        if (!HeldPath().empty() && HeldPath() == native) return STG_E_SHAREVIOLATION;
    }

    // O_CLOEXEC matters for the lock too: a program started by exec would otherwise inherit the
    // descriptor and keep the flock alive after the package is closed.
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        // ENOENT stands for a missing file and for a missing parent folder; the path lets
        // WinErrorFromErrno tell them apart.
        if (err == ENOENT && WinErrorFromErrno(err, native.c_str()) == ERROR_PATH_NOT_FOUND)
            return STG_E_PATHNOTFOUND;
        return HResultFromOpenErrno(err);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return STG_E_ACCESSDENIED;
    }
    // Exclusive (or deny-read) opens keep every other open out; other read opens only
    // keep exclusive ones out.
    const bool exclusive = share == STGM_SHARE_EXCLUSIVE || share == STGM_SHARE_DENY_READ;
    // LOCK_NB answers at once instead of waiting. flock belongs to the open file description, so
    // two opens within one process conflict just as two processes do.
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? STG_E_SHAREVIOLATION : STG_E_READFAULT;
    }
    unsigned char head[sizeof(kSignature)] = {};
    if (::pread(fd, head, sizeof(head), 0) != static_cast<ssize_t>(sizeof(head)) ||
        std::memcmp(head, kSignature, sizeof(head)) != 0) {
        ::close(fd);
        return STG_E_FILEALREADYEXISTS;
    }

    if (DirectoryTooDeep(fd, static_cast<uint64_t>(st.st_size))) {
        ::close(fd);
        return STG_E_DOCFILECORRUPT;
    }

    InitGsf();
    // Once this succeeds the FILE owns fd, so later failures must close the FILE and not the
    // descriptor.
    FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        return STG_E_INSUFFICIENTMEMORY;
    }
    auto pkg = std::make_shared<Package>();
    pkg->mode = mode;
    pkg->input = gsf_input_stdio_new_FILE(native.c_str(), file, FALSE);  // owns the FILE from here
    if (pkg->input == nullptr) {
        std::fclose(file);
        return STG_E_READFAULT;
    }
    GError* err = nullptr;
    pkg->root = gsf_infile_msole_new(pkg->input, &err);
    if (err != nullptr) g_error_free(err);
    // Returning drops the only reference to pkg, whose destructor releases the input and with it
    // the file and the lock.
    if (pkg->root == nullptr) return STG_E_DOCFILECORRUPT;

    g_object_ref(pkg->root);  // one reference for the package, one for the root storage
    *out = new Storage(pkg, pkg->root, NativePathToWide(native));
    return S_OK;
}
