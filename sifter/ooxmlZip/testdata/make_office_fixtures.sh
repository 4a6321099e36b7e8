#!/usr/bin/env bash
# Remakes the LibreOffice-written packages of this folder from tiny inputs:
# libreoffice.docx/.xlsx/.pptx (Office Open XML; LibreOffice streams them, so
# every member has a data descriptor) and libreoffice.odt (a ZIP file that is
# not an OOXML package, with folder entries).
# office-harmless-clean.docx is a Word-written package from the shared
# Office samples, copied as it is.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'Hello Quillon\n' > libreoffice.txt
printf 'a,b\n1,2\n' > libreoffice.csv
cat > libreoffice.fodp <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" office:version="1.2"
  office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:body><office:presentation><draw:page draw:name="p1"/></office:presentation></office:body>
</office:document>
XML
lo() { soffice -env:UserInstallation="file://$work/profile" --headless --convert-to "$1" "$2" >/dev/null 2>&1; }
lo docx libreoffice.txt
lo xlsx libreoffice.csv
lo pptx libreoffice.fodp
lo odt libreoffice.txt
cp libreoffice.docx libreoffice.xlsx libreoffice.pptx libreoffice.odt "$here/"
