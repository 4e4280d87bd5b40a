// UIControlRegistry: the process-wide table that turns a name from a skin document into a
// new control. Every control class a document may name is registered under its class name
// ("CUILabel") and its tag ("label"); a second table lists the names whose elements may
// hold child elements.
//
// Invariants:
// - Names are narrow (the UTF-8 bytes of the document); the tables are ordered byte-wise,
//   so class names ("CUI...") sort before the lower-case tags.
// - Lookups ignore ASCII case: an exact lookup first, then a walk in table order that takes
//   the first name equal without regard to case.
// - The built-in classes are registered before the first lookup answers (the table fills
//   itself on first use); afterwards the tables are only read, on the UI thread.
#pragma once

#include <cstddef>

class CUIControl;

// Makes one control of its class; the caller owns it. Null only when allocation fails.
using ControlCreator = CUIControl* (*)();

class UIControlRegistry {
public:
    // Maps the name to the creator; a name already present gets the new creator.
    static void Register(const char* name, ControlCreator creator);
    // Adds the name to the names that may hold children (no change when present).
    static void AddContainerClass(const char* name);
    static bool IsRegistered(const char* name);
    static bool IsContainerClass(const char* name);
    // A new control of the class registered under the name; null when none matches.
    static CUIControl* CreateByName(const char* name);

    static size_t GetCount();
    static size_t GetContainerCount();
};

// One class of the built-in table: its class name, tag, whether it may hold children.
struct UIControlClassRow {
    const char* className;
    const char* tag;
    bool children;
    ControlCreator creator;
};

// The built-in classes (ui_registry_classes.cpp), registered on first use of the registry.
const UIControlClassRow* UIBuiltinControlClasses(size_t* count);
