// The class-library bases of an in-process component server: the class factory
// interface, an interface table that answers QueryInterface, reference-counted object
// and class-factory templates, and the table of classes a module serves.
//
// A class lists its interfaces once:
//     class CThing : public ComObjectRoot, public IThing {
//     public:
//         static const ComInterfaceEntry* Interfaces() {
//             static const ComInterfaceEntry entries[] = {
//                 VESK_COM_INTERFACE(CThing, IThing, IID_IThing), {}};
//             return entries;
//         }
//         ...the operations of IThing...
//     };
// and is made as ComObject<CThing> (which adds IUnknown's three operations); the first
// entry also answers IUnknown. Every ComObject counts as a live object of its module
// (ComModule::ObjectCount), so the module can tell when it may be unloaded.
//
// Threading: objects of apartment-threaded classes are used on one thread, so their count
// is plain; the module's counts are atomic, as objects of several threads come and go.
#pragma once

#include <atomic>
#include <new>

#include "platform/com/com.h"

// {00000001-0000-0000-C000-000000000046}
extern const IID IID_IClassFactory;

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// One interface of a class: its id and how the object is seen as that interface.
struct ComInterfaceEntry {
    const IID* iid = nullptr;
    void* (*cast)(void* object) = nullptr;
};

template <class C, class I>
void* ComCastTo(void* object) {
    return static_cast<I*>(static_cast<C*>(object));
}

#define VESK_COM_INTERFACE(Class, Interface, iid) \
    ComInterfaceEntry {                           \
        &(iid), &ComCastTo<Class, Interface>      \
    }

// QueryInterface over a table ended by an empty entry (object is the class's own this):
// IUnknown is the first entry's interface. Adds a reference on success.
HRESULT ComQueryInterface(void* object, const ComInterfaceEntry* entries, REFIID iid, void** out);

// The module-wide counts of a component server: live objects and server locks.
class ComModuleCounts {
public:
    static ComModuleCounts& Instance();
    void ObjectCreated() { objects_.fetch_add(1); }
    void ObjectDestroyed() { objects_.fetch_sub(1); }
    long Lock() { return locks_.fetch_add(1) + 1; }
    long Unlock() { return locks_.fetch_sub(1) - 1; }
    long ObjectCount() const { return objects_.load(); }
    long LockCount() const { return locks_.load(); }
    // S_OK when neither objects nor locks are left, else S_FALSE (DllCanUnloadNow).
    HRESULT CanUnloadNow() const { return ObjectCount() == 0 && LockCount() == 0 ? S_OK : S_FALSE; }

private:
    std::atomic<long> objects_{0};
    std::atomic<long> locks_{0};
};

// The base of an object's own class: its reference count.
class ComObjectRoot {
protected:
    ULONG InternalAddRef() { return ++refs_; }
    ULONG InternalRelease() { return --refs_; }
    // Runs after the object is made, before it is handed out; a failure destroys it.
    HRESULT FinalConstruct() { return S_OK; }

private:
    ULONG refs_ = 0;
};

// The object as made: T with IUnknown's operations.
template <class T>
class ComObject final : public T {
public:
    template <class... Args>
    explicit ComObject(Args&&... args) : T(std::forward<Args>(args)...) {
        ComModuleCounts::Instance().ObjectCreated();
    }
    ~ComObject() { ComModuleCounts::Instance().ObjectDestroyed(); }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        const ComInterfaceEntry* entries = T::Interfaces();
        return ComQueryInterface(static_cast<T*>(this), entries, iid, out);
    }
    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override {
        const ULONG left = this->InternalRelease();
        if (left == 0) delete this;
        return left;
    }

    // Makes an object and asks it for iid; the object goes again when that fails.
    template <class... Args>
    static HRESULT CreateInstance(REFIID iid, void** out, Args&&... args) {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        auto* object = new (std::nothrow) ComObject(std::forward<Args>(args)...);
        if (object == nullptr) return E_OUTOFMEMORY;
        object->InternalAddRef();
        HRESULT hr = object->FinalConstruct();
        if (SUCCEEDED(hr)) hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
};

// The class factory of T: no aggregation; LockServer counts module locks.
template <class T>
class ComClassFactory : public ComObjectRoot, public IClassFactory {
public:
    static const ComInterfaceEntry* Interfaces() {
        static const ComInterfaceEntry entries[] = {
            VESK_COM_INTERFACE(ComClassFactory, IClassFactory, IID_IClassFactory), {}};
        return entries;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        return ComObject<T>::CreateInstance(iid, out);
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            ComModuleCounts::Instance().Lock();
        else
            ComModuleCounts::Instance().Unlock();
        return S_OK;
    }
};

// One class a module serves: its id and how its class object is made.
struct ComClassEntry {
    const CLSID* clsid = nullptr;
    HRESULT (*getClassObject)(REFIID iid, void** out) = nullptr;
};

template <class T>
HRESULT ComGetClassFactory(REFIID iid, void** out) {
    return ComObject<ComClassFactory<T>>::CreateInstance(iid, out);
}

#define VESK_COM_CLASS(clsid, Class)         \
    ComClassEntry {                          \
        &(clsid), &ComGetClassFactory<Class> \
    }

// DllGetClassObject over a table ended by an empty entry: CLASS_E_CLASSNOTAVAILABLE for a
// class the table does not hold.
HRESULT ComGetClassObject(const ComClassEntry* classes, REFCLSID clsid, REFIID iid, void** out);
