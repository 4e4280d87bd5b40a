// The component frame: class ids in text, registration scripts, and the loader from a class
// id through the registry to a module's class object, with the module's bitness and its
// unload rule.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/com/loader.h"
#include "platform/com/registrar.h"
#include "platform/modules/modules.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

// The test module's interface (declared as the module declares it: a type of the same name,
// so that a call through it is a call on the module's type).
class ITestCounter : public IUnknown {
public:
    virtual int Next() = 0;

protected:
    ~ITestCounter() = default;
};

// Handed to posix_spawn, so the child sees the registry locations that SetUp put in the
// environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// These two must stay equal to the ids in the test module, or the lookups below find nothing.
const CLSID kCounter = {0x6A1E0C52, 0x3B7D, 0x4F0E, {0x9C, 0x11, 0x2D, 0x5B, 0x8E, 0x7A, 0x4F, 0x01}};
const IID kCounterIid = {0x6A1E0C53, 0x3B7D, 0x4F0E, {0x9C, 0x11, 0x2D, 0x5B, 0x8E, 0x7A, 0x4F, 0x01}};

// Parses an id with mixed-case digits and expects upper case back, then checks that each kind of
// malformed text is refused.
TEST(ComGuid, TextFormRoundTripsAndRefusesAnythingElse) {
    GUID g{};
    ASSERT_TRUE(GuidFromString(u"{39bcbd41-7296-410c-8870-7F285C7713C3}", &g));
    EXPECT_EQ(GuidToString(g), u"{39BCBD41-7296-410C-8870-7F285C7713C3}");
    // The text form has 38 characters, braces included, so 39 is the smallest buffer that also
    // holds the terminator.
    WCHAR text[39];
    EXPECT_EQ(StringFromGUID2(g, text, 38), 0) << "no room for the terminator";
    EXPECT_EQ(StringFromGUID2(g, text, 39), 39);
    for (const char16_t* bad :
         {u"", u"39BCBD41-7296-410c-8870-7F285C7713C3", u"{39BCBD41-7296-410c-8870-7F285C7713C}",
          u"{39BCBD41-7296-410c-8870-7F285C7713C3 }", u"{39BCBD41+7296-410c-8870-7F285C7713C3}",
          u"{39BCBD4G-7296-410c-8870-7F285C7713C3}", u"{39BCBD41-7296-410c-8870-7F285C7713C3}x"}) {
        SCOPED_TRACE(WideToUtf8(bad));
        CLSID c{};
        EXPECT_EQ(CLSIDFromString(bad, &c), CO_E_CLASSSTRING);
        // A refused text must also leave a zero id, so that no partly parsed value gets out.
        EXPECT_TRUE(c == CLSID{});
    }
}

// Gives each test an empty registry in its own temporary folder by pointing the home,
// configuration and machine folders there. VESK_BIN_DIR must be set, since the test module is
// located from it.
class ComFrame : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/vesk-com-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        setenv("VESK_REGISTRY_MACHINE_DIR", (dir_ + "/machine").c_str(), 1);
        // A value inherited from the caller's environment could otherwise change the bitness the
        // tests start with.
        unsetenv("VESK_PROCESS_BITS");
        const char* bin = std::getenv("VESK_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        // The module lies beside the program folder: "/b/bin" leads to "/b/tests/VeskComTest.dll".
        module_ = (fs::path(bin).parent_path() / "tests" / "VeskComTest.dll").string();
        ASSERT_TRUE(fs::exists(module_)) << module_;
    }
    void TearDown() override {
        unsetenv("VESK_PROCESS_BITS");
        fs::remove_all(dir_);
    }
    // Every key and value of both hives, as text.
    std::string Dump() {
        // A hive file that does not exist yet adds nothing, so a dump of an untouched registry is
        // simply empty. Tests compare dumps taken before and after to prove that nothing was left
        // behind.
        std::string out;
        for (const char* f : {"/config/vesk-registry/user.reg", "/machine/machine.reg"}) {
            std::ifstream in(dir_ + f);
            out += std::string(std::istreambuf_iterator<char>(in), {});
        }
        return out;
    }
    // Loads the module only for the length of the call. It suits exports without parameters, and a
    // missing module or export gives E_FAIL, just as a failing export might.
    HRESULT CallExport(const char* name) {
        HMODULE m = LoadLibraryW(Utf8ToWide(module_).c_str());
        if (m == nullptr) return E_FAIL;
        auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m, name));
        const HRESULT hr = fn ? fn() : E_FAIL;
        FreeLibrary(m);
        return hr;
    }
    std::string dir_, module_;
};

TEST_F(ComFrame, ScriptRegistersAndUnregistersWhatItNames) {
    // Someone else's value in a NoRemove key and a sibling key stay.
    ASSERT_EQ(SHSetValueW(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000001}", nullptr,
                          REG_SZ, u"x", 4),
              ERROR_SUCCESS);
    // Taken after the foreign key is written, so the final comparison also fails if unregistering
    // removes that key.
    const std::string before = Dump();
    // Covers the script's escapes and value types: a doubled quote stands for one quote, a doubled
    // percent sign for one percent sign, and s, d, b and e introduce string, number, binary and
    // expandable values.
    const WString script =
        uR"(
HKCR
{
    NoRemove CLSID
    {
        ForceRemove {6A1E0C52-3B7D-4F0E-9C11-2D5B8E7A4F01} = s 'It''s %NAME%'
        {
            InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Apartment' }
            val Count = d '0x10'
            val Raw = b '00ff'
        }
    }
}
HKCU { NoRemove Software { Vesk { val Where = e '%%APPDATA%%' } } }
)";
    Registrar r;
    r.AddReplacement(u"NAME", u"test");
    r.AddReplacement(u"MODULE", u"/opt/m.dll");
    ASSERT_EQ(r.Register(script), S_OK) << r.LastError();
    char16_t text[64] = {};
    // The byte count goes in as the buffer's room and comes back as the size of the data, so it is
    // set again before each query.
    DWORD type = 0, bytes = sizeof text;
    ASSERT_EQ(SHGetValueW(HKEY_CLASSES_ROOT, u"CLSID\\{6A1E0C52-3B7D-4F0E-9C11-2D5B8E7A4F01}", nullptr, &type,
                          text, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(WString(text), u"It's test");
    DWORD count = 0;
    bytes = 4;
    ASSERT_EQ(SHGetValueW(HKEY_CLASSES_ROOT, u"CLSID\\{6A1E0C52-3B7D-4F0E-9C11-2D5B8E7A4F01}", u"Count",
                          &type, &count, &bytes),
              ERROR_SUCCESS);
    // The script's '0x10' is read as hexadecimal, giving 16.
    EXPECT_EQ(count, 16u);
    bytes = sizeof text;
    ASSERT_EQ(SHGetValueW(HKEY_CURRENT_USER, u"Software\\Vesk", u"Where", &type, text, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_EXPAND_SZ);
    // The stored text comes back unexpanded, with the doubled percent signs already reduced to
    // single ones.
    EXPECT_EQ(WString(text), u"%APPDATA%");
    // Twice is the same as once.
    ASSERT_EQ(r.Register(script), S_OK);
    ASSERT_EQ(r.Unregister(script), S_OK);
    // One Unregister undoes two registrations, which shows that registering does not count its
    // calls.
    EXPECT_EQ(Dump(), before);
}

// Several of these scripts begin with valid parts, so the unchanged dump shows that a failing
// script leaves no partial writes.
TEST_F(ComFrame, BrokenScriptsChangeNothing) {
    const std::string before = Dump();
    struct Case {
        const char16_t* script;
        // Serves both as the trace label and as text that the registrar's error message must
        // contain.
        const char* why;
    } cases[] = {
        {u"HKCR { Key = s 'x' ", "a block is not closed"},
        {u"HKXX { Key }", "unknown root"},
        {u"HKCR { Key = s '%NOPE%' }", "no value for %NOPE%"},
        {u"HKCR { Key = q 'x' }", "unknown value type"},
        {u"HKCR { Key = d 'ten' }", "not a number"},
        {u"HKCR { Key = s 'open }", "not closed"},
        {u"HKCR { val Loose = s 'x' }", "a value outside a key"},
        {u"HKCR { Key = b 'abc' }", "odd count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh registrar for each case, so that an error message can't be left over from the
        // one before.
        Registrar r;
        EXPECT_EQ(r.Register(c.script), DISP_E_EXCEPTION);
        EXPECT_NE(r.LastError().find(c.why), std::string::npos) << r.LastError();
    }
    EXPECT_EQ(Dump(), before);
}

// Goes through one life cycle in order: not registered, registered, in use, held by a lock,
// unloaded, then refused for its bitness. Each step relies on the state left by the one before.
TEST_F(ComFrame, LoaderFindsTheModuleThroughTheRegistryAndUnloadsItWhenUnused) {
    ComPtr<ITestCounter> counter;
    EXPECT_EQ(CoCreateInstance(kCounter, nullptr, CLSCTX_INPROC_SERVER, kCounterIid, counter.PutVoid()),
              REGDB_E_CLASSNOTREG);
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    // Compared with the canonical path, since the registered path comes from the loaded module and
    // may have links resolved.
    EXPECT_EQ(InprocServerPath(kCounter), Utf8ToWide(fs::canonical(module_).string()));

    ASSERT_EQ(CoCreateInstance(kCounter, nullptr, CLSCTX_INPROC_SERVER, kCounterIid, counter.PutVoid()),
              S_OK);
    EXPECT_EQ(counter->Next(), 1);
    // The second call gives 2, so both reached the same object and its state.
    EXPECT_EQ(counter->Next(), 2);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(QueryInterfaceAs(counter.Get(), IID_IUnknown, &unknown), S_OK);
    ComPtr<IClassFactory> wrong;
    EXPECT_EQ(QueryInterfaceAs(counter.Get(), IID_IClassFactory, &wrong), E_NOINTERFACE);
    // Aggregation is refused; an object is alive, so the module stays.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(kCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.PutVoid()),
              S_OK);
    ComPtr<ITestCounter> aggregated;
    EXPECT_EQ(factory->CreateInstance(unknown.Get(), kCounterIid, aggregated.PutVoid()),
              CLASS_E_NOAGGREGATION);
    // From here the lock alone must keep the module: the three releases below drop every reference
    // the test holds.
    factory->LockServer(TRUE);
    factory.Reset();
    unknown.Reset();
    counter.Reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(CoLoadedModuleCount(), 1u) << "a server lock holds the module";
    // The first factory reference is gone, so another is fetched to undo the lock. This works
    // because the lock belongs to the module and not to the reference it was taken through.
    ASSERT_EQ(CoGetClassObject(kCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.PutVoid()),
              S_OK);
    factory->LockServer(FALSE);
    factory.Reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(CoLoadedModuleCount(), 0u) << "nothing alive: the module goes";

    // A 32-bit process finds no 64-bit registration, and a 64-bit module does not load
    // into it even when named there.
    SetRegistryProcessBitness(32);
    EXPECT_EQ(CoCreateInstance(kCounter, nullptr, CLSCTX_INPROC_SERVER, kCounterIid, counter.PutVoid()),
              REGDB_E_CLASSNOTREG);
    const WString path = Utf8ToWide(module_);
    // Now writes a registration that the 32-bit lookup does find, so the error that follows must
    // come from the module's own bitness.
    ASSERT_EQ(SHSetValueW(HKEY_CLASSES_ROOT, u"CLSID\\{6A1E0C52-3B7D-4F0E-9C11-2D5B8E7A4F01}\\InprocServer32",
                          nullptr, REG_SZ, path.c_str(), static_cast<DWORD>((path.size() + 1) * 2)),
              ERROR_SUCCESS);
    EXPECT_EQ(CoCreateInstance(kCounter, nullptr, CLSCTX_INPROC_SERVER, kCounterIid, counter.PutVoid()),
              HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT));
    // Needed before unregistering, so that the export works on the same 64-bit registration that
    // DllRegisterServer made.
    SetRegistryProcessBitness(64);

    ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
    EXPECT_EQ(InprocServerPath(kCounter), u"");
}

// regsvr32 as its own process: register and unregister, and DllInstall with "user".
TEST_F(ComFrame, Regsvr32RunsTheModuleExports) {
    // Runs the tool and returns its exit code, or -1 if it could not be started or did not exit
    // normally.
    auto regsvr32 = [&](std::vector<std::string> args) {
        args.insert(args.begin(), std::string(std::getenv("VESK_BIN_DIR")) + "/regsvr32");
        std::vector<char*> argv;
        // These pointers refer into the strings of args, so args must not change from here until
        // the spawn. The null entry added below ends the list.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    ASSERT_EQ(SHSetValueW(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000001}", nullptr,
                          REG_SZ, u"x", 4),
              ERROR_SUCCESS);
    const std::string before = Dump();
    ASSERT_EQ(regsvr32({"/s", module_}), 0);
    // The registration was written by another process, so finding it here shows that it reached
    // the shared registry files.
    EXPECT_FALSE(InprocServerPath(kCounter).empty());
    // /n leaves out DllRegisterServer and /i:user passes "user" to DllInstall, so only the
    // per-user value is added.
    ASSERT_EQ(regsvr32({"/s", "/n", "/i:user", module_}), 0);
    char16_t text[16] = {};
    DWORD type = 0, bytes = sizeof text;
    ASSERT_EQ(SHGetValueW(HKEY_CURRENT_USER, u"Software\\VeskComTest", u"installed", &type, text, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(WString(text), u"user");
    // DllInstall answers E_INVALIDARG for a text other than "user", and the tool reports that
    // failure as exit code 5.
    EXPECT_EQ(regsvr32({"/s", "/n", "/i:machine", module_}), 5) << "the module's own refusal";
    // The per-user value and the class registration are removed by separate runs, as they were
    // made; both must be undone for the dump to match again.
    ASSERT_EQ(regsvr32({"/s", "/u", "/n", "/i:user", module_}), 0);
    ASSERT_EQ(regsvr32({"/u", "/s", module_}), 0);
    EXPECT_EQ(Dump(), before);
}

}  // namespace
