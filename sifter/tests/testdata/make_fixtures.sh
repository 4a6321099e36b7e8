#!/usr/bin/env bash
# Makes the LibreOffice-written fixtures lo-vba.{doc,docm,xls,xlsm} from the
# documents that the clean tests build and keep in the build folder: Word's
# harmless document given Word's own VBA project (office-vba.doc and
# office-vba.docm) and Excel's macro workbook package (office-vba.xlsm);
# lo-vba.pptm from LibreOffice's presentation given Word's project
# (office-vba.pptm); lo-auto_open.xls, lo-autoopen.xls, lo-autoopen.xlsm and
# lo-document_open.docm from LibreOffice's own lo-vba documents with a
# dropper in one module (dropper-*); lo-button.xls from lo-button.fods.
# LibreOffice keeps a document's original
# VBA project when it saves it with these filters. Run after the native
# tests ran once:
#   bash sifter/tests/testdata/make_fixtures.sh build/native/fixtures/clean
set -euo pipefail
src=$(cd "$1" && pwd)
out=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert() {
  soffice -env:UserInstallation="file://$work/profile" --headless --convert-to "$1" --outdir "$work/out" "$2" \
    >/dev/null 2>&1
}
cp "$src/office-vba.docm" "$src/office-vba.doc" "$src/office-vba.xlsm" "$work/"
convert 'docm:MS Word 2007 XML VBA' "$work/office-vba.docm"
convert 'doc:MS Word 97' "$work/office-vba.doc"
convert 'xlsm:Calc MS Excel 2007 VBA XML' "$work/office-vba.xlsm"
convert 'xls:MS Excel 97' "$work/office-vba.xlsm"
for ext in docm doc xlsm xls; do cp "$work/out/office-vba.$ext" "$out/lo-vba.$ext"; done
cp "$src/office-vba.pptm" "$src"/dropper-*.xls "$src"/dropper-*.xlsm "$src"/dropper-*.docm "$work/"
mkdir -p "$work/in"
mv "$work"/dropper-* "$work/in/"
convert 'pptm:Impress MS PowerPoint 2007 XML VBA' "$work/office-vba.pptm"
cp "$work/out/office-vba.pptm" "$out/lo-vba.pptm"
for f in "$work"/in/dropper-*; do
  case "$f" in
    *.xls) convert 'xls:MS Excel 97' "$f" ;;
    *.xlsm) convert 'xlsm:Calc MS Excel 2007 VBA XML' "$f" ;;
    *.docm) convert 'docm:MS Word 2007 XML VBA' "$f" ;;
  esac
  name=$(basename "$f")
  cp "$work/out/$name" "$out/lo-${name#dropper-}"
done
convert 'xls:MS Excel 97' "$out/lo-button.fods"
cp "$work/out/lo-button.xls" "$out/lo-button.xls"
