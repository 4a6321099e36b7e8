// Shell links that make the shell load a control-panel applet named by the
// link itself: the ID list descends through the Control Panel to an applet
// item whose class identifier has the exploit's form, and the first extra
// block is a special-folder block pointing at the Control Panel.
#include <algorithm>
#include <variant>

#include "ext_scan_clean/ext_scan_clean.h"

namespace sifter::ext_scan_clean {

namespace {

constexpr uint8_t kNameKey = 0x3C;
// The detection name, XOR-scrambled with kNameKey.
constexpr uint8_t kScrambledName[24] = {0x79, 0x44, 0x4C, 0x50, 0x53, 0x55, 0x48, 0x12,
                                        0x70, 0x72, 0x77, 0x12, 0x7F, 0x6A, 0x79, 0x0E,
                                        0x0C, 0x0D, 0x0B, 0x11, 0x04, 0x08, 0x0A, 0x08};

constexpr linkshell::Guid kAppletClsid = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x6A, 0, 0, 0, 0, 0, 0};

// Size 16, signature 0xA0000005, special folder 3 (the Control Panel) at
// offset 0x28 of the ID list.
constexpr uint8_t kSpecialFolderBlock[16] = {0x10, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0xA0,
                                             0x03, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00};

std::string detectionName() {
  return common::AsString(common::View(common::XorBuff(kScrambledName, kNameKey)));
}

}  // namespace

Result<std::string> ScanCVE2017_8464(const linkshell::SHELLLINK& link) {
  if (!link.LINKTARGET_IDLIST) return Fail("idList is empty");
  const auto& items = link.LINKTARGET_IDLIST->IDList;
  if (items.size() < 3) return Fail("idList size < 3");
  const auto* volume = std::get_if<linkshell::ItemIDTypeVOLUME>(&items[1].Content);
  if (!volume || volume->CLSIDInfo.ClsidType != linkshell::kClsidControlPanel)
    return Fail("not found controlpanel idList");
  if (std::holds_alternative<std::monostate>(items[2].Content))
    return Fail("not found cpl applet idList");
  const auto* applet = std::get_if<linkshell::ItemIDCplApplet>(&items[2].Content);
  if (!applet || applet->CLSIDInfo.Clsid != kAppletClsid) return Fail("clsid not matched");
  const auto& blocks = link.EXTRA_DATA.Blocks;
  if (blocks.empty()) return Fail("extradata block size == 0");
  const common::Bytes& first = blocks.front().Data;
  if (first.size() == sizeof kSpecialFolderBlock &&
      std::equal(first.begin(), first.end(), kSpecialFolderBlock))
    return detectionName();
  return std::string();
}

Result<scanclean::ACTION_RESULT> ScanShellLink(const scanclean::CONTEXT& ctx,
                                               const linkshell::SHELLLINK* link) {
  if (!link) return Fail("invalid shelLink info");
  scanclean::ACTION_RESULT result;
  result.Filename = ctx.Filename;
  auto name = ScanCVE2017_8464(*link);
  if (name && !name->empty()) {
    result.ExtendVirusID = scanclean::kFinderShellLinkExploit;
    result.VirusName = std::move(*name);
  }
  return result;
}

}  // namespace sifter::ext_scan_clean
