// Bindings to the maker's libraries: where they are looked for, when a binding counts as
// bound, the one load attempt of the base library, the device texts, reloading an already
// loaded module by its path, and the refusal of modules that others may change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/dll/http_dll.h"
#include "foundation/dll/module_loader.h"
#include "foundation/dll/vesk_public_dll.h"
#include "tests/support/scratch.h"
#include "platform/text/text.h"

namespace fs = std::filesystem;

namespace {

// Falls back to the relative folder "bin" when VESK_BIN_DIR is unset, so the tests must then be
// started from the folder that holds it.
std::string BinDir() {
    const char* bin = std::getenv("VESK_BIN_DIR");
    return bin ? bin : "bin";
}
// Reaches testmods as a sibling of the bin folder, for example
// bin/../testmods/testmod_no_exports.dll. The modules there are built to lack an export or to fail
// on purpose.
std::string TestModule(const std::string& name) {
    return BinDir() + "/../testmods/" + name + ".dll";
}

class Bindings : public ::testing::Test {
protected:
    void SetUp() override {
        // Replace, not add: group or others bits that the umask left on the scratch root would
        // otherwise stay and make the loader refuse the modules placed below it.
        fs::permissions(scratch_.Root(), fs::perms::owner_all, fs::perm_options::replace);
    }
    // Copies a built module into the scratch tree under a new name; folders are private.
    WString Place(const std::string& from, const std::string& rel) {
        std::string to = scratch_.Native(rel);
        fs::create_directories(fs::path(to).parent_path());
        // Walks from the module's folder up towards the scratch root and stops there by comparing
        // path lengths. For app/VeskNetUL.dll it sets app and then ends at the root, which SetUp
        // has already made private; for a module placed directly in the root the body doesn't run.
        for (fs::path p = fs::path(to).parent_path(); p.string().size() > scratch_.Root().size();
             p = p.parent_path())
            fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        // copy_file carries the source's permission bits over, and those depend on the build.
        // Setting 0755 explicitly takes write access from group and others, which the loader
        // insists on.
        fs::permissions(to,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::replace);
        return Utf8ToWide(to);
    }
    ScratchFolder scratch_;
};

TEST_F(Bindings, HttpDllIsLookedForBesideTheProgramThenOneFolderUp) {
    WString app = scratch_.Wide("app");
    fs::create_directories(scratch_.Native("app"));
    fs::permissions(scratch_.Native("app"), fs::perms::owner_all, fs::perm_options::replace);
    // The copy one folder up has to come first: while app is still empty the lookup can only find
    // this one. Once the second copy exists both are present, and the one beside the program wins.
    WString up = Place(BinDir() + "/VeskNetUL.dll", "VeskNetUL.dll");
    EXPECT_EQ(CHttpDll::PathIn(app), up);
    WString here = Place(BinDir() + "/VeskNetUL.dll", "app/VeskNetUL.dll");
    EXPECT_EQ(CHttpDll::PathIn(app), here);
    // A trailing slash on the folder must not end up doubled in the result, since the texts are
    // compared exactly.
    EXPECT_EQ(CHttpDll::PathIn(app + u"/"), here);

    CHttpDll dll;
    ASSERT_TRUE(dll.Load(here));
    ASSERT_TRUE(dll.IsLoaded());
    EXPECT_TRUE(dll.m_zlibUncompress && dll.m_zlibCompress && dll.m_zlibCompressBound);
    IHttpTask* task = dll.CreateTask();
    ASSERT_NE(task, nullptr);
    // The task comes from the module's manager, so it is released while the module is still
    // loaded, before Unload.
    task->Release();
    int connected = -1;
    EXPECT_TRUE(dll.Query("network_connect", &connected));
    dll.Unload();
    EXPECT_FALSE(dll.IsLoaded());
    // After Unload the binding answers for itself: a null task and 0 from Query, without reaching
    // into the module that was let go.
    EXPECT_EQ(dll.CreateTask(), nullptr);
    EXPECT_EQ(dll.Query("network_connect", &connected), 0);
}

TEST_F(Bindings, HttpDllNeedsBothExportsAndAManager) {
    struct Case {
        const char* what;
        std::string module;
    } cases[] = {
        {"no HttpUninit", TestModule("testmod_http_no_uninit")},
        {"no manager", TestModule("testmod_http_null_manager")},
        {"no exports", TestModule("testmod_no_exports")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Place gives the module the file name VeskNetUL.dll in a folder of its own, such as
        // case/no manager, so the cases have different paths and the handle check below can't be
        // met by another case's module.
        WString path = Place(c.module, std::string("case/") + c.what + "/VeskNetUL.dll");
        CHttpDll dll;
        EXPECT_FALSE(dll.Load(path));
        EXPECT_FALSE(dll.IsLoaded());
        EXPECT_EQ(dll.CreateTask(), nullptr);
        // The module was let go again.
        EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
    }
    EXPECT_FALSE(CHttpDll().Load(scratch_.Wide("missing/VeskNetUL.dll")));
}

// A manager of this process handed to the binding: used as it is, never ended by it.
class CountingManager : public IHttpManager {
public:
    // Returns null on purpose, so the test has no task to release; the counter is what shows that
    // the call arrived.
    IHttpTask* CreateTask() override {
        ++created;
        return nullptr;
    }
    int GetTaskCount() override { return 0; }
    int Set(const char*, int) override { return ++sets; }
    int SetText(const char*, const char*) override { return 0; }
    // Writes a fixed 7 so the test can tell that the value came from this manager and passed
    // through the binding unchanged.
    int Query(const char*, int* value) override {
        *value = 7;
        return 1;
    }
    int created = 0, sets = 0;
};

TEST_F(Bindings, HttpDllCanUseAManagerOfThisProcess) {
    // Declared outside the inner block so that it outlives the binding, and its counters can still
    // be read after the binding's destructor has run.
    CountingManager manager;
    {
        CHttpDll dll;
        dll.Attach(&manager);
        EXPECT_TRUE(dll.IsLoaded());
        EXPECT_EQ(dll.CreateTask(), nullptr);
        // An unloaded binding also returns a null task, so only this count proves that the call
        // was forwarded to the attached manager.
        EXPECT_EQ(manager.created, 1);
        int value = 0;
        EXPECT_TRUE(dll.Query("speed_down", &value));
        EXPECT_EQ(value, 7);
        dll.Unload();
        EXPECT_FALSE(dll.IsLoaded());
        // Sent while nothing is attached, so it must go nowhere. If Unload kept the old pointer,
        // Set would raise the counter that is checked at the end.
        dll.Set("speed_limit_up", 1);
        dll.Attach(&manager);
    }  // destroyed while attached: the manager is left alone
    EXPECT_EQ(manager.sets, 0);
}

TEST_F(Bindings, ModulesOthersMayChangeAreRefused) {
    WString path = Place(BinDir() + "/VeskNetUL.dll", "shared/VeskNetUL.dll");
    // Whoever may write to the folder can swap the file in it, so the folder's permissions count
    // even though the module itself still has 0755.
    fs::permissions(scratch_.Native("shared"), fs::perms::group_write, fs::perm_options::add);
    CHttpDll dll;
    EXPECT_FALSE(dll.Load(path));
    EXPECT_EQ(LoadProgramDll(path.c_str()), nullptr);
    // Read directly after LoadProgramDll, because any later call may overwrite the thread's last
    // error.
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The folder is put right before the file is opened up, so that the next refusal rests on the
    // file's own write bit alone.
    fs::permissions(scratch_.Native("shared"), fs::perms::group_write, fs::perm_options::remove);
    fs::permissions(scratch_.Native("shared/VeskNetUL.dll"), fs::perms::others_write, fs::perm_options::add);
    EXPECT_FALSE(dll.Load(path));
    EXPECT_EQ(LoadModule(path.c_str()), nullptr);
    fs::permissions(scratch_.Native("shared/VeskNetUL.dll"), fs::perms::others_write,
                    fs::perm_options::remove);
    // The same path loads once both bits are gone. That shows the refusals came from the
    // permissions and not from the module, and that a refused Load leaves the binding usable.
    EXPECT_TRUE(dll.Load(path));
}

TEST_F(Bindings, PublicHelperBindsByInitLibsOrCreateObject) {
    WString real = Place(BinDir() + "/Veskbase.dll", "base/Veskbase.dll");
    WString createOnly = Place(TestModule("testmod_create_only"), "createonly/Veskbase.dll");
    WString none = Place(TestModule("testmod_no_exports"), "none/Veskbase.dll");
    WString failing = Place(TestModule("testmod_init_fails"), "failing/Veskbase.dll");

    // LoadOnce is not called on this one: GetFunction then fails and CreateObject answers
    // E_NOTIMPL, the same answers a failed binding gives further down.
    CVeskConfExportFuncs unbound;
    void* entry = nullptr;
    EXPECT_FALSE(unbound.GetFunction(0, &entry));
    void* object = nullptr;
    EXPECT_EQ(unbound.CreateObject(kClsidVeskDeviceId, &object), E_NOTIMPL);

    CVeskConfExportFuncs base;
    ASSERT_EQ(base.LoadOnce(real.c_str()), 1);
    EXPECT_TRUE(base.GetFunction(0, &entry));
    EXPECT_NE(entry, nullptr);
    // Index 256 is refused while 0 is accepted, and a null output pointer is refused even with a
    // valid index.
    EXPECT_FALSE(base.GetFunction(256, &entry));
    EXPECT_FALSE(base.GetFunction(0, nullptr));
    EXPECT_EQ(base.CreateObject(kClsidVeskDeviceName, &object), S_OK);
    ASSERT_NE(object, nullptr);
    // The caller owns the object that CreateObject hands out and has to release it.
    static_cast<IVeskDeviceText*>(object)->Release();

    // CreateObject alone binds; the library's own answer comes back.
    CVeskUtilExportFuncs onlyCreate;
    EXPECT_EQ(onlyCreate.LoadOnce(createOnly.c_str()), 1);
    // 0x80004002 is E_NOINTERFACE and comes from the module. An unbound helper would say
    // E_NOTIMPL, so the code shows which side answered.
    EXPECT_EQ(onlyCreate.CreateObject(kClsidVeskDeviceId, &object), static_cast<HRESULT>(0x80004002u));

    // Neither export, or a failing InitLibs: not bound, unloaded, and never tried again.
    for (const WString& path : {none, failing}) {
        CVeskUtilExportFuncs binding;
        EXPECT_EQ(binding.LoadOnce(path.c_str()), 0);
        EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
        // The real library would bind on a fresh object, as it did above. Getting 0 here shows
        // that the failed first attempt is remembered and uses up the only try.
        EXPECT_EQ(binding.LoadOnce(real.c_str()), 0);
        EXPECT_EQ(binding.IsLoaded(), 0);
        EXPECT_FALSE(binding.GetFunction(0, &entry));
        EXPECT_EQ(binding.CreateObject(kClsidVeskDeviceId, &object), E_NOTIMPL);
    }
}

TEST_F(Bindings, BaseLibraryIsBoundOnceAndGivesDeviceTexts) {
    WString app = scratch_.Wide("prog/app");
    fs::create_directories(scratch_.Native("prog/app"));
    fs::permissions(scratch_.Native("prog/app"), fs::perms::owner_all, fs::perm_options::replace);
    // Placed in prog, the parent of the program's folder prog/app, so the lookup has to go one
    // folder up to find it.
    WString real = Place(BinDir() + "/Veskbase.dll", "prog/Veskbase.dll");
    WString failing = Place(TestModule("testmod_init_fails"), "other/Veskbase.dll");

    char16_t found[520];
    ASSERT_TRUE(FindVeskBaseDllIn(app, found, 520));
    EXPECT_EQ(WString(found), real);
    // Room for seven characters and the terminator. The search still reports success and the path
    // is cut to its first seven characters.
    char16_t small[8];
    ASSERT_TRUE(FindVeskBaseDllIn(app, small, 8));
    EXPECT_EQ(WString(small), real.substr(0, 7));
    // A Veskbase.dll does lie in other, but that is two levels above deeper, and the lookup goes
    // no further than one.
    EXPECT_FALSE(FindVeskBaseDllIn(scratch_.Wide("other/none/deeper"), found, 520));

    // Must run before LoadVeskBaseDll: these free functions share one binding for the whole
    // process. The previous test uses binding objects of its own and so doesn't disturb this.
    EXPECT_EQ(ReadVeskDeviceText(kClsidVeskDeviceId), u"");  // not bound yet
    ASSERT_EQ(LoadVeskBaseDll(real.c_str()), 1);
    // A second call with another path returns the first result and loads nothing.
    EXPECT_EQ(LoadVeskBaseDll(failing.c_str()), 1);
    EXPECT_EQ(GetModuleHandleW(failing.c_str()), nullptr);
    EXPECT_TRUE(EnsureVeskBaseDllLoaded());

    WString id = ReadVeskDeviceText(kClsidVeskDeviceId);
    WString name = ReadVeskDeviceText(kClsidVeskDeviceName);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of(u"0123456789abcdef"), WString::npos);
    EXPECT_EQ(ReadVeskDeviceText(kClsidVeskDeviceId), id);  // stable
    char host[256] = {};
    // gethostname may leave a cut name without a terminator. Passing one byte less than the zeroed
    // buffer keeps the last byte zero.
    gethostname(host, sizeof(host) - 1);
    // The name text holds at most 63 characters, so a host name of 70 would be compared by its
    // first 63.
    EXPECT_EQ(name, Utf8ToWide(host).substr(0, 63));
    EXPECT_LE(name.size(), 63u);
    VeskClassId unknown = kClsidVeskDeviceId;
    // Flipping the lowest bit gives a class id that differs from the device id by as little as
    // possible; it must yield an empty text, not the device id's.
    unknown.data1 ^= 1;
    EXPECT_EQ(ReadVeskDeviceText(unknown), u"");

    // A text longer than the caller's buffer is cut to it.
    IVeskDeviceText* object = nullptr;
    ASSERT_EQ(GetVeskBaseExportFuncs().CreateObject(kClsidVeskDeviceId, reinterpret_cast<void**>(&object)),
              S_OK);
    char16_t shortBuffer[5];
    EXPECT_EQ(object->GetText(shortBuffer, 5), S_OK);
    EXPECT_EQ(WString(shortBuffer), id.substr(0, 4));
    // A size of 0 leaves no room even for the terminator, so it is an invalid argument and not a
    // cut text. With 5, four characters and the terminator fit.
    EXPECT_EQ(object->GetText(shortBuffer, 0), E_INVALIDARG);
    object->Release();
}

TEST_F(Bindings, LoadModuleOfALoadedModuleLoadsItAgainByPath) {
    WString path = Place(TestModule("testmod_create_only"), "mods/testmod_reload.dll");
    EXPECT_EQ(LoadModule(u"testmod_reload.dll"), nullptr);  // not loaded, not beside the program
    HMODULE first = LoadDll(path.c_str());
    ASSERT_NE(first, nullptr);
    // The bare name failed before LoadDll and works now, because the module already loaded under
    // that name supplies the full path. The call adds a reference, so it needs a FreeLibrary of
    // its own.
    HMODULE second = LoadModule(u"testmod_reload.dll");
    EXPECT_EQ(second, first);
    // Two references: the first release leaves it loaded.
    ASSERT_TRUE(FreeLibrary(first));
    EXPECT_NE(GetModuleHandleW(u"testmod_reload.dll"), nullptr);
    ASSERT_TRUE(FreeLibrary(second));
    EXPECT_EQ(GetModuleHandleW(u"testmod_reload.dll"), nullptr);
    // A null path and an empty one are both answered with null.
    EXPECT_EQ(LoadProgramDll(nullptr), nullptr);
    EXPECT_EQ(LoadDll(u""), nullptr);
}

}  // namespace
