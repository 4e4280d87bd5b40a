// CUIDialogWrapperBase: ties a skin document of the package to a control tree. Load fetches
// the document through the skin loader, parses it and builds the tree with the advanced
// factory; Reload fetches it again and re-applies its resource elements to the controls that
// the first build made (found by class and line).
//
// Invariants:
// - The wrapper owns the root it built until a window takes it (DetachRoot); the factory
//   keeps pointing at it so that Reload can find its controls.
// - A document that cannot be fetched, is larger than kSkinMaxDocumentBytes, nests deeper
//   than kSkinMaxDepth or does not parse builds nothing: Load answers false and writes a
//   "[UILoadError]" line. Nothing a document holds can crash the walk.
#pragma once

#include <tinyxml.h>

#include <vector>

#include "ui/controls/ui_factory.h"
#include "ui/core/ui_skin.h"

// Skin documents are small; anything larger is refused before it is parsed.
inline constexpr size_t kSkinMaxDocumentBytes = 1024 * 1024;
// The deepest element nesting a document may have (the parser recurses per level).
inline constexpr int kSkinMaxDepth = 48;

// The deepest element nesting of XML text, by a scan that needs no parse (comments,
// processing instructions, CDATA and quoted attribute values are skipped).
int SkinXmlDepth(const char* text, size_t size);

class CUIDialogWrapperBase {
public:
    // Documents come from the process-wide skin loader unless another is given.
    explicit CUIDialogWrapperBase(ISkinLoader* loader = nullptr);
    CUIDialogWrapperBase(const CUIDialogWrapperBase&) = delete;
    CUIDialogWrapperBase& operator=(const CUIDialogWrapperBase&) = delete;
    virtual ~CUIDialogWrapperBase();

    bool Load(const WCHAR* source, bool byKey);
    virtual bool Reload();
    virtual bool BuildFromDocument(const TiXmlDocument& document);
    virtual bool ApplySkinChange(const TiXmlDocument& document);

    CUIControl* GetRoot() const { return m_factory.GetRoot(); }
    // The caller (a window's manager) takes the root; the wrapper no longer deletes it.
    CUIControl* DetachRoot();
    // Deletes the tree when the wrapper still owns it, and forgets the root either way (a
    // window whose tree went with its manager).
    void Clear();
    CUIAdvanceFactory& GetFactory() { return m_factory; }
    void SetLoader(ISkinLoader* loader) { m_pLoader = loader; }

private:
    bool Fetch(std::vector<char>& bytes);
    bool Parse(const std::vector<char>& bytes, TiXmlDocument& document);

    CUIAdvanceFactory m_factory;
    ISkinLoader* m_pLoader;
    bool m_bByKey = false;
    WString m_source;
    bool m_bHasSource = false;
    bool m_bOwnsRoot = false;
};
