// Skin documents without a window: the registry of control classes, the factory's value
// syntax and resource elements, the walk that builds a tree (parents, wrappers, refused and
// stray controls), re-styling by line, and hostile documents.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "ui/controls/tests/xml_test_support.h"
#include "ui/controls/ui_button.h"
#include "ui/controls/ui_dialog_wrapper.h"
#include "ui/controls/ui_factory.h"
#include "ui/controls/ui_label.h"
#include "ui/controls/ui_registry.h"
#include "ui/controls/ui_xml.h"
#include "ui/core/tests/ui_test_display.h"
#include "ui/core/ui_dpi.h"
#include "ui/core/ui_layout.h"

using namespace uitest;

namespace {

// A container that keeps what the factory hands it.
class Probe : public CUIContainer {
public:
    const WCHAR* GetClassName() const override { return u"ProbeUI"; }
    // Each setter appends its part name before it keeps the record, and all of them share one
    // list, so a test can check which setters were called and in what order. Returning true tells
    // the factory that the part was accepted.
    bool SetFontInfo(const WCHAR* part, const UIFontInfo& info) override {
        parts.push_back(WideToUtf8(part));
        font = info;
        return true;
    }
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override {
        parts.push_back(WideToUtf8(part));
        image = info;
        return true;
    }
    bool SetColorInfo(const WCHAR* part, const tagTUIColorInfo& info) override {
        parts.push_back(WideToUtf8(part));
        color = info;
        return true;
    }
    bool SetBkImageInfo(const WCHAR* part, const UIBkImageInfo& info) override {
        parts.push_back(WideToUtf8(part));
        bk = info;
        return true;
    }
    // This setter gets an index instead of a part name, so it writes "sub" plus the number.
    // SubIndex="2" becomes "sub2" and fits into the same ordered list as the named parts.
    bool SetListSubItemInfo(int index, const UIImageInfo& info) override {
        parts.push_back("sub" + std::to_string(index));
        sub = info;
        return true;
    }
    // The pair is recorded before the base class sees it, so a name the base does not know, such
    // as "bad", still shows up. Forwarding is needed as well: without it the probe would have no
    // name for Find to match and no position for the layout.
    void SetAttribute(const WCHAR* name, const WCHAR* value) override {
        attributes.push_back(WideToUtf8(name) + "=" + WideToUtf8(value));
        CUIContainer::SetAttribute(name, value);
    }
    std::vector<std::string> parts, attributes;
    // These hold only the last record of their kind. A default value here does not prove that a
    // setter was not called; check the parts list for that.
    UIFontInfo font;
    UIImageDrawInfo image;
    tagTUIColorInfo color;
    UIBkImageInfo bk;
    UIImageInfo sub;
};

// A plain function, so its address can serve as the creator both for a wrapper's factory and for
// the registry. The new probe belongs to whoever asked for it.
CUIControl* MakeProbe() {
    return new Probe;
}

std::string Name(CUIControl* c) {
    return c ? WideToUtf8(c->GetName().GetData()) : "<none>";
}

// The tests dereference the result without a null check, so pass a control that exists and is a
// container.
IContainerUI* Items(CUIControl* c) {
    return static_cast<IContainerUI*>(c->GetInterfaceByName(u"Container"));
}

// Each test gets its own log, loader and wrapper. Build puts a document into the loader's map and
// loads it by path; a test can then change the map entry and call Reload to see the same tree
// styled from new text.
class Docs : public ::testing::Test {
protected:
    // The probe tag is added to this wrapper's factory and not through
    // UIControlRegistry::Register. It has to be there before Build, because the walk looks tags up
    // while it reads the document.
    void SetUp() override {
        InitSkinResources();
        wrapper.GetFactory().AddCreator("probe", &MakeProbe);
    }
    // The DPI and the display configuration outlive the fixture, so they are put back here and not
    // at the end of a test body, which a failed ASSERT would leave early. A test left at 144 dpi
    // would change the sizes the next ones see.
    void TearDown() override {
        SetTestDpi(96);
        vesk::windows::SetDisplayConfig({});
    }
    // A second call with the same path replaces the first document. The result is that of Load,
    // which is true for a document that parses even if it makes no control.
    bool Build(const std::string& xml, const WCHAR* path = u"test\\doc.xml") {
        loader.docs[path] = xml;
        return wrapper.Load(path, false);
    }
    // A null result means either that there is no root or that no control has the name; tests use
    // it to check that an element made nothing. The name travels through the void pointer because
    // a lambda with captures could not become a plain callback.
    CUIControl* Find(const WCHAR* name) {
        struct D {
            const WCHAR* n;
        } d{name};
        CUIControl* root = wrapper.GetRoot();
        return root ? root->FindControl(
                          [](CUIControl* c, void* p) {
                              // Returning the control ends the search with it; returning null lets
                              // the search go on to the next one.
                              return c->GetName() == static_cast<D*>(p)->n ? c : nullptr;
                          },
                          &d, UIFIND_ALL)
                    : nullptr;
    }
    // The cast is unchecked, so the name must belong to a <probe> element. Null passes through,
    // and tests compare with it before they use the result.
    Probe* FindProbe(const WCHAR* name) { return static_cast<Probe*>(Find(name)); }

    UiLogCapture log;
    // Declared before the wrapper, which is given its address and reads from it again on Reload.
    // Members are destroyed in reverse order, so the loader outlives the wrapper.
    MemorySkinLoader loader;
    CUIDialogWrapperBase wrapper{&loader};
};

}  // namespace

// Lookup accepts a tag or a class name in either case. The test checks single names first, then
// the whole built-in table, and last replaces a creator, since that step changes the registry the
// earlier checks rely on.
TEST(Registry, NamesClassesAndContainers) {
    std::unique_ptr<CUIControl> a(UIControlRegistry::CreateByName("label"));
    std::unique_ptr<CUIControl> b(UIControlRegistry::CreateByName("CUILabel"));
    std::unique_ptr<CUIControl> c(UIControlRegistry::CreateByName("LABEL"));
    ASSERT_TRUE(a && b && c);
    // Each call makes a new control that the caller owns; a shared instance would be deleted more
    // than once by these pointers.
    EXPECT_TRUE(a != b && b != c && a != c);
    // GetClassName returns a bare character pointer, so one side is wrapped in CStdString to
    // compare the text and not the addresses.
    for (CUIControl* l : {a.get(), b.get(), c.get()})
        EXPECT_EQ(CStdString(l->GetClassName()), u"LabelPanelUI");
    std::unique_ptr<CUIControl> image(UIControlRegistry::CreateByName("imagectrl"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(CStdString(image->GetClassName()), u"ImageUI");

    // "labels" begins with a registered name, so it shows that a lookup needs the whole name.
    // "panel" and "XmlPanel" are definitions that CUIAdvanceFactory handles, not control classes.
    for (const char* none : {"panel", "", "labels", "XmlPanel", "imagetextx"}) {
        EXPECT_EQ(UIControlRegistry::CreateByName(none), nullptr) << none;
        EXPECT_FALSE(UIControlRegistry::IsRegistered(none)) << none;
    }
    EXPECT_TRUE(UIControlRegistry::IsRegistered("Label"));
    EXPECT_TRUE(UIControlRegistry::IsContainerClass("List"));
    EXPECT_TRUE(UIControlRegistry::IsContainerClass("CUIList"));
    EXPECT_TRUE(UIControlRegistry::IsContainerClass("DIALOGLAYOUT"));
    EXPECT_FALSE(UIControlRegistry::IsContainerClass("listelement"));
    EXPECT_FALSE(UIControlRegistry::IsContainerClass("button"));

    // Every built-in class under both names; the containers likewise.
    size_t rows = 0, holding = 0;
    const UIControlClassRow* table = UIBuiltinControlClasses(&rows);
    for (size_t i = 0; i < rows; ++i) {
        holding += table[i].children ? 1 : 0;
        std::unique_ptr<CUIControl> byClass(UIControlRegistry::CreateByName(table[i].className));
        std::unique_ptr<CUIControl> byTag(UIControlRegistry::CreateByName(table[i].tag));
        ASSERT_TRUE(byClass && byTag) << table[i].tag;
        EXPECT_EQ(CStdString(byClass->GetClassName()), byTag->GetClassName()) << table[i].tag;
        EXPECT_EQ(UIControlRegistry::IsContainerClass(table[i].tag), table[i].children) << table[i].tag;
    }
    // Each row is entered under its class name and its tag, hence twice the rows, and twice the
    // rows marked as holding children. The count is exact, so a name registered elsewhere in the
    // process and left there would break it.
    const size_t before = UIControlRegistry::GetCount();
    EXPECT_EQ(before, 2 * rows);
    EXPECT_EQ(UIControlRegistry::GetContainerCount(), 2 * holding);

    // A second registration replaces the creator and adds no entry.
    UIControlRegistry::Register("button", &MakeProbe);
    // The creator was registered as "button" and is fetched as "Button", so replacement follows
    // the same case rule as lookup.
    std::unique_ptr<CUIControl> probe(UIControlRegistry::CreateByName("Button"));
    EXPECT_EQ(CStdString(probe->GetClassName()), u"ProbeUI");
    EXPECT_EQ(UIControlRegistry::GetCount(), before);
    // The registry is shared by the whole process, so the real creator goes back. Otherwise the
    // gallery test would get a ProbeUI for the button tag and look for that class in the tree.
    UIControlRegistry::Register("button", [] { return static_cast<CUIControl*>(new CUIButton); });
}

TEST(SkinValues, RectanglesColoursAndLetters) {
    struct {
        const char* text;
        RECT want;
    } rects[] = {
        {"1, 2,3", {1, 2, 3, 99}},  // three numbers: the bottom keeps its value
        {"10,20,30,40", {10, 20, 30, 40}},
        {" 5 , 6 , 7 , 8 ", {5, 6, 7, 8}},
        {"a,2,b,4", {-9, 2, 99, 4}},  // unreadable fields keep their values
        {"", {-9, -9, 99, 99}},
        {"1,2,3,4,5,6", {1, 2, 3, 4}},
    };
    for (const auto& c : rects) {
        // ParseRect writes into the rectangle it is given, so the odd starting values show which
        // sides it touched. For "a,2,b,4" only top and bottom are read: -9,-9,99,99 becomes
        // -9,2,99,4.
        RECT rc{-9, -9, 99, 99};
        skinvalue::ParseRect(c.text, rc);
        EXPECT_TRUE(EqualRect(&rc, &c.want))
            << c.text << " -> " << rc.left << "," << rc.top << "," << rc.right << "," << rc.bottom;
    }
    EXPECT_EQ(skinvalue::ParseRgb("255, 0,16"), RGB(255, 0, 16));
    // 256 is not clamped to 255 but comes out as 0, its low byte, and the absent blue counts as 0.
    EXPECT_EQ(skinvalue::ParseRgb("256,1"), RGB(0, 1, 0));
    EXPECT_EQ(skinvalue::ParseHexColor("ff4040"), RGB(0xFF, 0x40, 0x40));
    // The text has red first while a COLORREF keeps red in the low byte, so the result is
    // 0xF67C2B. Three different bytes would expose a swap of red and blue.
    EXPECT_EQ(skinvalue::ParseHexColor("2b7cf6"), RGB(0x2B, 0x7C, 0xF6));
    EXPECT_EQ(skinvalue::ParseAnchorLetters("lr"), 5);
    // Eight letters fill all eight bits, so the letters must not share one; "lr" above gives 5,
    // which is 1 + 4.
    EXPECT_EQ(skinvalue::ParseAnchorLetters("ltrbxycv"), 255);
    EXPECT_EQ(skinvalue::ParseAnchorLetters("LR"), 0);  // letters are case-sensitive
}

TEST_F(Docs, ResourceElementsReachTheControl) {
    ASSERT_TRUE(Build(R"(<dialoglayout pos="0,0,400,300">
  <probe name="p" pos="10,10,100,40">
    <fontinfo Prop="Font" bold="TRUE" size="12" Size="30" color="1,2,3" fontcolor="ff0000"/>
  </probe>
  <probe name="q" pos="10,50,100,80">
    <brush prop="bkcolor"/>
    <image prop="image"/>
    <property prop="x"/>
    <imageinfo prop="image" path="btn_common_dark.png" rect="0,0,10,10" stylebox="6,6,6,6" count="2" alphavalue="128"/>
    <stretch mode="lr"/>
  </probe>
  <probe name="r" pos="10,90,100,120">
    <listsubiteminfo text="no index"/>
    <listsubiteminfo SubIndex="2" title="T" text="名称" state="3" rectsub="1,2,3,4" check="true" enable="false"/>
    <bkimageinfo prop="bk" path="bg_frame.png" drawmode="stylebox stretch" referposmode="rb" rectdraw="0,0,20,10"/>
    <font prop="Text" name="no_such_font" italic="true"/>
  </probe>
</dialoglayout>)"));
    Probe* p = FindProbe(u"p");
    ASSERT_NE(p, nullptr);
    // The element says Prop="Font", yet the control receives "font": the attribute name is matched
    // without regard to case and the part name is lower-cased.
    EXPECT_EQ(p->parts, std::vector<std::string>{"font"});
    // The element gives no face, so the system's UI font is filled in.
    EXPECT_EQ(p->font.sFaceName, GetSystemUIFontFace());
    EXPECT_TRUE(p->font.bBold);
    // XML names are case-sensitive, so size and Size are two legal attributes of one element. The
    // first, lower-case one is used: 12, not 30.
    EXPECT_EQ(p->font.nSize, CUIDpiScale::GetInstance().ScaleFontSize(12));
    EXPECT_EQ(p->font.crColor, RGB(0xFF, 0, 0));  // the hexadecimal colour wins

    // A brush without a name, an image without a path and a property change nothing.
    Probe* q = FindProbe(u"q");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->parts, std::vector<std::string>{"image"});
    ASSERT_NE(q->image.pImage, nullptr);
    EXPECT_EQ(q->image.nFrameCount, 2);
    EXPECT_EQ(q->image.nSrcRight, 10);
    EXPECT_EQ(q->image.nStyleLeft, 6);
    EXPECT_EQ(q->image.nAlpha, 128);

    Probe* r = FindProbe(u"r");
    ASSERT_NE(r, nullptr);
    // The parts come in document order. The first <listsubiteminfo> has no SubIndex and is dropped
    // without a call, so there is no entry for it.
    EXPECT_EQ(r->parts, (std::vector<std::string>{"sub2", "bk", "text"}));
    EXPECT_EQ(r->sub.sText, u"名称");
    EXPECT_EQ(r->sub.uState, 3u);
    EXPECT_TRUE(r->sub.bCheck);
    EXPECT_FALSE(r->sub.bEnable);
    EXPECT_EQ(r->sub.rcSub.right, 3);
    // Words in drawmode are combined as flags, and so are the letters of referposmode on the next
    // line.
    EXPECT_EQ(r->bk.nDrawStyle, UIBK_STYLEBOX | UIBK_STRETCH);
    EXPECT_EQ(r->bk.nRefPos, UIREF_RIGHT | UIREF_BOTTOM);
    EXPECT_NE(r->bk.pImage, nullptr);
    EXPECT_EQ(r->bk.rcDest.right, 20);
    EXPECT_TRUE(r->font.bItalic);  // from the theme's "default" font, then the attribute

    // The anchor: "lr" is 5 on a dialog root; the layout moves the probe with the width.
    auto* root = static_cast<CUIDialogLayout*>(wrapper.GetRoot());
    // The root grows from 400 to 500 wide. Probe q is tied to both sides, so its left stays at 10
    // and its right moves by the same 100, from 100 to 200.
    root->SetPos(RECT{0, 0, 500, 300});
    EXPECT_EQ(q->GetPos().right, 200);
    EXPECT_EQ(q->GetPos().left, 10);
    EXPECT_EQ(p->GetPos().right, 100);  // not anchored: stays
}

// The same element is applied twice to the same control and only the factory's root differs. The
// second root is not even the control's parent, so the kind of root decides, not the tree around
// it.
TEST_F(Docs, AnchorsNeedADialogRoot) {
    ASSERT_TRUE(Build(
        R"(<container pos="0,0,400,300"><probe name="a" pos="1,1,20,20"><stretch mode="lr"/></probe></container>)"));
    CUIControlFactory factory;
    TiXmlDocument doc;
    doc.Parse(R"(<stretch mode="lr"/>)");
    factory.SetRoot(wrapper.GetRoot());
    EXPECT_FALSE(factory.ApplyElement(Find(u"a"), doc.RootElement()));
    CUIDialogLayout dialog;
    factory.SetRoot(&dialog);
    EXPECT_TRUE(factory.ApplyElement(Find(u"a"), doc.RootElement()));
}

TEST_F(Docs, ScaledImageVariantWhenTheSkinHasOne) {
    // 144 / 96 gives the scale of 1.5. It has to be set before Build, because images are chosen
    // and rectangles scaled while the elements are applied.
    ASSERT_TRUE(SetTestDpi(144));
    ASSERT_TRUE(Build(R"(<dialoglayout pos="0,0,400,300">
  <probe name="v" pos="0,0,10,10"><image prop="image" path="btn_common_dark.png"/></probe>
  <probe name="i" pos="0,0,10,10"><imageinfo prop="image" path="btn_common_dark.png" rect="0,0,10,10" stylebox="6,6,6,6"/></probe>
  <probe name="m" pos="0,0,10,10"><image prop="image" path="theme.xml"/></probe>
</dialoglayout>)"));
    // The 1.5 variant is 1.5 times as large; its rectangles are scaled with it.
    EXPECT_EQ(FindProbe(u"v")->image.nSrcRight, static_cast<int>(88 * 4 * 1.5));
    // Rectangles in a document are in unscaled pixels: 10 * 1.5 = 15, and the stylebox edge below
    // is 6 * 1.5 = 9. Probe v gives no rectangle and takes the full width of the larger bitmap,
    // 528.
    EXPECT_EQ(FindProbe(u"i")->image.nSrcRight, 15);
    EXPECT_EQ(FindProbe(u"i")->image.nStyleLeft, 9);
    // A key without a variant (and not an image) falls back to the key: a failure line,
    // and a record without a bitmap.
    EXPECT_EQ(FindProbe(u"m")->image.pImage, nullptr);
    // The variant's key is the original with the scale put before the extension, so theme.xml is
    // tried as theme_1.5.xml.
    EXPECT_TRUE(log.Has("[UILoadError]reskey=theme_1.5.xml"));
}

TEST_F(Docs, TheWalkBuildsOneTreeUnderItsContainers) {
    ASSERT_TRUE(Build(R"(<window>
<font prop="font" name="default"/>
<dialoglayout name="root" pos="0,0,400,300">
  <button name="b" Text="确定" pos="10,10,90,40"><font prop="text" name="btn_ok_n"/></button>
  <label name="l" pos="10,50,90,70"><button name="inLabel" pos="10,50,20,60"/></label>
  <children>
    <container name="kid" pos="100,10,200,100">
      <children><probe name="grandkid" pos="110,20,150,50"/></children>
      <wrapper><probe name="wrapped" pos="110,60,150,90"/></wrapper>
    </container>
  </children>
  <group name="shown" pos="200,100,300,200" visible="true">
    <probe name="inGroup" pos="210,110,290,190"/>
    <probe name="outsideGroup" pos="190,110,290,190"/>
  </group>
  <group name="hidden" pos="200,220,300,290" visible="false">
    <probe name="inHidden" pos="210,230,290,280"><font prop="font" name="default"/></probe>
  </group>
  <panel name="panel" pos="0,0,1,1"/>
  <mystery name="m"><probe name="inMystery" pos="1,1,2,2"/></mystery>
</dialoglayout>
<label name="second" pos="0,0,10,10"/>
</window>)"));
    CUIControl* root = wrapper.GetRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(CStdString(root->GetClassName()), u"DialogLayoutUI");
    EXPECT_EQ(root->GetSkinLine(), 3);
    auto* b = static_cast<CUIButton*>(Find(u"b"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetText(), u"确定");
    // The <font> ahead of the root and the one inside the button are resources and take no place
    // among the children.
    EXPECT_EQ(Items(root)->GetItemAt(0), b);

    // Children go to the open container that holds them, through wrappers; a button in a
    // label, a second top control and a panel make nothing.
    EXPECT_EQ(Find(u"inLabel"), nullptr);
    EXPECT_EQ(Find(u"second"), nullptr);
    EXPECT_EQ(Find(u"panel"), nullptr);
    CUIControl* kid = Find(u"kid");
    ASSERT_NE(kid, nullptr);
    // Both <children> and <wrapper> are passed through: the probes inside become direct children
    // of kid, in document order.
    EXPECT_EQ(Items(kid)->GetCount(), 2);
    EXPECT_EQ(Items(kid)->GetItemAt(0), Find(u"grandkid"));
    EXPECT_EQ(Items(kid)->GetItemAt(1), Find(u"wrapped"));
    // An unknown element does not cut off what it holds. <mystery> makes no control, and its probe
    // goes to the nearest open container, here the root.
    EXPECT_EQ(Items(root)->GetItemAt(Items(root)->GetCount() - 1), Find(u"inMystery"));

    // A visible group keeps what lies inside it; what reaches outside goes to the root; a
    // hidden group refuses, and the refused control is gone with a line in the log.
    CUIControl* shown = Find(u"shown");
    // inGroup spans 210,110 to 290,190, within the group's 200,100 to 300,200. outsideGroup starts
    // at 190, ten pixels left of the group, and that alone sends it to the root.
    EXPECT_EQ(Items(shown)->GetCount(), 1);
    EXPECT_EQ(Items(shown)->GetItemAt(0), Find(u"inGroup"));
    bool outsideAtRoot = false;
    for (int i = 0; i < Items(root)->GetCount(); ++i)
        outsideAtRoot |= Items(root)->GetItemAt(i) == Find(u"outsideGroup");
    EXPECT_TRUE(outsideAtRoot);
    // The refused probe has a <font> child, so the walk still meets an element whose control has
    // just been deleted and must not apply it.
    EXPECT_EQ(Find(u"inHidden"), nullptr);
    EXPECT_EQ(Items(Find(u"hidden"))->GetCount(), 0);
    EXPECT_TRUE(log.Has("<probe> was refused by its parent <group>; deleted"));
    EXPECT_TRUE(log.Has("unknown element <mystery>"));
    EXPECT_TRUE(log.Has("<label> lies outside every container; deleted"));
    // A panel makes no control but is a known element, so it must not be reported like <mystery>.
    EXPECT_FALSE(log.Has("unknown element <panel>"));
    EXPECT_FALSE(log.Has("unknown element <children>"));
}

// The order matters for groups: whether a child lies inside one depends on its position, which
// must be set before the child is added.
TEST_F(Docs, AttributesArriveLowerCasedBeforeTheControlIsAdded) {
    ASSERT_TRUE(Build(
        R"(<dialoglayout pos="0,0,400,300"><probe Name="p" TEXT="Hello" Pos="1,2,3,4" Bad="x"/></dialoglayout>)"));
    Probe* p = FindProbe(u"p");
    ASSERT_NE(p, nullptr);
    // Only the names are lower-cased; the value "Hello" keeps its case. An attribute that no
    // control knows is still passed on.
    EXPECT_EQ(p->attributes, (std::vector<std::string>{"name=p", "text=Hello", "pos=1,2,3,4", "bad=x"}));
    EXPECT_EQ(p->GetText(), u"Hello");
}

TEST_F(Docs, ReloadRestylesOnlyElementsOnTheSameLine) {
    const std::string first = R"(<dialoglayout pos="0,0,400,300">
<probe name="same" pos="0,0,10,10"><font prop="font" name="default" size="12"/></probe>
<probe name="moved" pos="0,20,10,30"><font prop="font" name="default" size="12"/></probe>
</dialoglayout>)";
    ASSERT_TRUE(Build(first));
    // These pointers are used again after Reload, which works only because it restyles the
    // existing controls and does not rebuild the tree.
    Probe* same = FindProbe(u"same");
    Probe* moved = FindProbe(u"moved");
    ASSERT_TRUE(same && moved);
    const int size12 = CUIDpiScale::GetInstance().ScaleFontSize(12);
    ASSERT_EQ(moved->font.nSize, size12);

    loader.docs[u"test\\doc.xml"] = R"(<dialoglayout pos="0,0,400,300">
<probe name="same" pos="0,0,10,10"><font prop="font" name="default" size="20" bold="true"/></probe>

<probe name="moved" pos="0,20,10,30"><font prop="font" name="default" size="20" bold="true"/></probe>
<probe name="new" pos="0,40,10,50"/>
</dialoglayout>)";
    EXPECT_TRUE(wrapper.Reload());
    EXPECT_EQ(same->font.nSize, CUIDpiScale::GetInstance().ScaleFontSize(20));
    EXPECT_TRUE(same->font.bBold);
    EXPECT_EQ(moved->font.nSize, size12);
    EXPECT_FALSE(moved->font.bBold);
    EXPECT_EQ(Find(u"new"), nullptr);  // re-applying creates nothing
    EXPECT_EQ(Find(u"same"), same);
}

TEST_F(Docs, HostileDocumentsBuildNothingAndSayWhy) {
    std::string deep, wide = "<dialoglayout pos=\"0,0,10,10\">";
    // None of these is closed, so with the dialog in front of them the depth is 20000 + 1, the
    // number the log must name.
    for (int i = 0; i < 20000; ++i) deep += "<container>";
    // Each <mystery/> is one problem, 30000 in total. The log writes the first 20 and sums up the
    // other 29980, so a bad document cannot flood it.
    for (int i = 0; i < 30000; ++i) wide += "<label/><mystery/>";
    wide += "</dialoglayout>";
    struct Case {
        std::string xml;
        // Tells whether Load succeeds, not whether controls were made: <nothing> parses and loads
        // although it holds none.
        bool loads;
        const char* line;
    } cases[] = {
        {"<dialoglayout pos=\"0,0,1,1\">" + deep, false, "elements nest 20001 deep"},
        {"<dialoglayout pos=\"0,0,10,10\"><label text=\"" + std::string(200000, 'x') +
             "\" name=\"big\"/></dialoglayout>",
         true, "attribute text of <label> holds 200000 bytes"},
        {std::string(kSkinMaxDocumentBytes + 10, ' ') + "<dialoglayout/>", false,
         "more than a skin document may hold"},
        {"<dialoglayout pos=\"0,0,10,10\"><label name=\"u\" text=\"\xC3\x28\xFF\"/></dialoglayout>", true,
         "attribute text of <label> is not UTF-8"},
        {"<dialoglayout pos=\"0,0,10,10\"><b\xFF\xFEr/></dialoglayout>", true, "makes no control"},
        {"<nothing><known-not/></nothing>", true, "holds no control element"},
        {wide, true, "29980 more problems not written"},  // many siblings, each placed at once
        {"<dialoglayout><label></dialoglayout>", false, "[UILoadError]loadskin,key=test\\doc.xml, line="},
        {"", false, "[UILoadError]loadskin,key=test\\doc.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Build(c.xml), c.loads);
        // The failure message is cut at 2000 characters, because the log of these documents can be
        // long.
        EXPECT_TRUE(log.Has(c.line)) << log.Text().substr(0, 2000);
    }
    // The last that built anything: a label whose broken text arrived empty.
    ASSERT_TRUE(
        Build("<dialoglayout pos=\"0,0,10,10\"><label name=\"u\" text=\"\xC3\x28\"/></dialoglayout>"));
    ASSERT_NE(Find(u"u"), nullptr);
    // 0xC3 opens a two-byte sequence and 0x28 cannot continue it. The whole value is dropped, but
    // the label is still made and keeps its name.
    EXPECT_TRUE(Find(u"u")->GetText().IsEmpty());
    // Tags inside a comment, a quoted attribute or CDATA do not count, and the self-closed <d/>
    // adds no level, so only <a> remains.
    EXPECT_EQ(SkinXmlDepth("<a><!-- <b><c> --><d x='<e>'/><![CDATA[<f>]]></a>", 47), 1);
}

TEST_F(Docs, EveryTagAndResourceElementOfTheGalleryDocument) {
    ASSERT_TRUE(wrapper.Load(u"gallery\\all_controls.xml", false));
    CUIControl* root = wrapper.GetRoot();
    ASSERT_NE(root, nullptr);
    std::set<std::string> classes;
    // The callback collects class names and returns null each time, which keeps the search going
    // through the whole tree.
    root->FindControl(
        [](CUIControl* c, void* p) -> CUIControl* {
            static_cast<std::set<std::string>*>(p)->insert(WideToUtf8(c->GetClassName()));
            return nullptr;
        },
        &classes, UIFIND_ALL);
    // Every class of the table turns up (ButtonExt shares ButtonUI with the button; the list
    // keeps its rows and header to itself).
    size_t rows = 0;
    const UIControlClassRow* table = UIBuiltinControlClasses(&rows);
    for (size_t i = 0; i < rows; ++i) {
        // The tree knows its controls only by class name, so a throwaway control is made from each
        // tag to learn which name to look for.
        std::unique_ptr<CUIControl> c(UIControlRegistry::CreateByName(table[i].tag));
        const std::string cls = WideToUtf8(c->GetClassName());
        if (cls == "ListHeaderUI" || cls == "ListHeaderItemUI" || cls == "ListItem" ||
            cls == "ListTextElementUI")
            continue;
        EXPECT_TRUE(classes.count(cls)) << table[i].tag << " " << cls;
    }
    EXPECT_FALSE(log.Has("unknown element"));
    EXPECT_FALSE(log.Has("refused"));
    // Re-applying it looks every styled element's control up by class and line.
    EXPECT_TRUE(wrapper.Reload());
    EXPECT_EQ(wrapper.GetRoot(), root);
}

// A panel element is a definition that the factory stores with an owner number, for others to copy
// out. The steps build on each other: the list is empty at first, then filled, then one entry is
// replaced.
TEST(AdvanceFactory, PanelDefinitionsMakeNoControl) {
    TiXmlDocument doc;
    doc.Parse(
        R"(<root><panel PanelName="side" xmlpath="side.xml"/><XmlPanel panelname="side" XmlPath="other.xml"/>
<panel panelname="" xmlpath="x.xml"/><panel panelname="nopath"/></root>)");
    const TiXmlElement* first = doc.RootElement()->FirstChildElement();
    const TiXmlElement* second = first->NextSiblingElement();
    CUIAdvanceFactory f;
    EXPECT_TRUE(f.IsPanelDefinition("PANEL") && f.IsPanelDefinition("xmlpanel"));
    EXPECT_EQ(f.CreateControl("panel"), nullptr);
    EXPECT_EQ(f.CreateControl("XmlPanel"), nullptr);
    EXPECT_EQ(f.FindControlForElement(first), nullptr);
    std::vector<std::shared_ptr<XmlPanelItem>> panels;
    // An empty factory reports false here, and the same call returns true once a definition is
    // stored.
    EXPECT_FALSE(f.CopyPanelsTo(panels));
    // Owner 0 is refused; the same element is accepted with 7 on the next line.
    EXPECT_FALSE(f.LoadPanelDefinition(0, first));
    EXPECT_TRUE(f.LoadPanelDefinition(7, first));
    EXPECT_TRUE(f.LoadPanelDefinition(8, second));  // the same name replaces the first
    for (const TiXmlElement* bad = second->NextSiblingElement(); bad; bad = bad->NextSiblingElement())
        EXPECT_FALSE(f.LoadPanelDefinition(9, bad));
    // Four elements were offered and one entry is left: the second took the place of the first,
    // owner included, and those with an empty name or no path were refused.
    ASSERT_TRUE(f.CopyPanelsTo(panels));
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0]->sXmlPath, u"other.xml");
    EXPECT_EQ(panels[0]->owner, 8u);
    CUIControlFactory plain;
    // The base factory knows no panels and refuses the very element that the derived one accepted
    // above.
    EXPECT_FALSE(plain.IsPanelDefinition("panel"));
    EXPECT_FALSE(plain.LoadPanelDefinition(7, first));
}
