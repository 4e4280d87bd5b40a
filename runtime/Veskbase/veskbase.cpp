// The base library: an entry table for InitLibs and two objects that give device texts.
// The device id is derived from the machine's hardware facts (never a raw id itself); the
// device name is the host name.
#include "runtime/Veskbase/veskbase_interface.h"
#include "platform/sysinfo/sysinfo.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

namespace {

std::u16string AsciiOrUtf8ToUtf16(const std::string& text) {
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t c = b;
        size_t len = 1;
        if (b >= 0xF0) {
            c = b & 0x07;
            len = 4;
        } else if (b >= 0xE0) {
            c = b & 0x0F;
            len = 3;
        } else if (b >= 0xC0) {
            c = b & 0x1F;
            len = 2;
        } else if (b >= 0x80) {
            c = 0xFFFD;
        }
        if (i + len > text.size()) break;
        for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += len;
    }
    return out;
}

std::string ReadFirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The device id: a digest of the machine's hardware facts (CPU vendor and features, first
// disk's serial, smallest permanent MAC address), so that it stays the same across
// reinstalls; the machine's own ids never leave the machine. Without disk and MAC (a
// container), the system's machine id stands in, and the host name after that.
std::u16string DeviceId() {
    std::string facts;
    std::string vendor;
    uint32_t features = 0;
    if (GetCpuVendorAndFeatures(vendor, features)) facts += vendor + ":" + std::to_string(features);
    std::string disk = GetFirstDiskSerial();
    std::string mac = GetSmallestPermanentMac();
    facts += "|" + disk + "|" + mac;
    if (disk.empty() && mac.empty()) {
        std::string machine = ReadFirstLine("/etc/machine-id");
        if (machine.empty()) machine = ReadFirstLine("/var/lib/dbus/machine-id");
        if (machine.empty()) {
            char host[256] = {};
            gethostname(host, sizeof(host) - 1);
            machine = host;
        }
        facts += "|" + machine;
    }
    // The label only separates this digest from other uses of the same facts.
    static const char kLabel[] = "Veskbase device id";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), kLabel, sizeof(kLabel) - 1, reinterpret_cast<const unsigned char*>(facts.data()),
         facts.size(), digest, &len);
    static const char hex[] = "0123456789abcdef";
    std::u16string out;
    for (unsigned int i = 0; i < 16 && i < len; ++i) {
        out += static_cast<char16_t>(hex[digest[i] >> 4]);
        out += static_cast<char16_t>(hex[digest[i] & 15]);
    }
    return out;
}

std::u16string DeviceName() {
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) != 0 || !host[0]) return u"linux";
    return AsciiOrUtf8ToUtf16(host);
}

class DeviceText final : public IVeskDeviceText {
public:
    explicit DeviceText(std::u16string text) : text_(std::move(text)) {
        if (text_.size() > kVeskDeviceTextMax) text_.resize(kVeskDeviceTextMax);
    }
    HRESULT QueryInterface(const VeskClassId&, void** out) override {
        if (!out) return E_INVALIDARG;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetText(char16_t* buffer, uint32_t size) override {
        if (!buffer || size == 0) return E_INVALIDARG;
        size_t n = std::min<size_t>(text_.size(), size - 1);
        text_.copy(buffer, n);
        buffer[n] = 0;
        return S_OK;
    }

private:
    ~DeviceText() = default;
    std::u16string text_;
    std::atomic<ULONG> refs_{1};
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT CreateObject(const VeskClassId* classId, void** object) {
    if (!classId || !object) return E_INVALIDARG;
    *object = nullptr;
    if (*classId == kClsidVeskDeviceId)
        *object = static_cast<IVeskDeviceText*>(new DeviceText(DeviceId()));
    else if (*classId == kClsidVeskDeviceName)
        *object = static_cast<IVeskDeviceText*>(new DeviceText(DeviceName()));
    else
        return E_NOINTERFACE;
    return S_OK;
}

__attribute__((visibility("default"))) int InitLibs(VeskExportTable* table) {
    if (!table || table->count == 0) return static_cast<int>(E_INVALIDARG);
    uint32_t capacity = table->count > kVeskExportTableSize ? kVeskExportTableSize : table->count;
    void* entries[] = {reinterpret_cast<void*>(&CreateObject)};
    uint32_t n = 0;
    for (void* e : entries) {
        if (n >= capacity) break;
        table->functions[n++] = e;
    }
    table->count = n;
    return 0;
}

}  // extern "C"
