// Registration scripts: the registry entries of a component server written as data and
// carried out by a small registrar, so that a module's registration and unregistration
// come from one description.
//
// A script holds root blocks, each with nested keys:
//     HKCR
//     {
//         NoRemove CLSID
//         {
//             ForceRemove {GUID} = s 'Text'
//             {
//                 InprocServer32 = s '%MODULE%'
//                 {
//                     val ThreadingModel = s 'Apartment'
//                 }
//             }
//         }
//     }
// Roots: HKCR, HKCU, HKLM (or their HKEY_ names). A key is a bare word or a quoted text,
// optionally with a default value "= <type> '<text>'"; "val <name> = <type> '<text>'"
// sets a named value. Types: s (string), e (expandable string), d (number, decimal or
// 0x hex), b (hex bytes). In a quoted text '' stands for one quote. %NAME% is replaced by
// the value given for NAME (%% is one %); an unknown name fails the script.
// Key flags: NoRemove (unregistration leaves the key, only what it names below goes),
// ForceRemove (registration first removes the whole key; unregistration removes the whole
// key), Delete (registration removes the key and creates nothing).
// Unregistration of a plain key removes what the script names below it and then the key
// itself when nothing else is left in it.
#pragma once

#include <map>
#include <string>

#include "platform/com/com.h"

class Registrar {
public:
    // Replacement values for %NAME%.
    void AddReplacement(const WString& name, const WString& value) { replacements_[name] = value; }

    // S_OK, or an error with the reason in LastError(): a script that does not parse
    // (DISP_E_EXCEPTION) changes nothing; a registry write that fails ends the run with
    // the write's error as an HRESULT.
    HRESULT Register(const WString& script);
    HRESULT Unregister(const WString& script);
    const std::string& LastError() const { return error_; }

private:
    HRESULT Run(const WString& script, bool registering);

    std::map<WString, WString> replacements_;
    std::string error_;
};

inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
