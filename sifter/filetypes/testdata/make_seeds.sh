#!/usr/bin/env bash
# Remakes the small heads of this folder, seeds for the file-type fuzz target
# (the tests add many more under build/asan/fixtures/filetypes/).
set -euo pipefail
cd "$(dirname "$0")"
{ printf '\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1'; head -c 504 /dev/zero; } > ole.doc
printf '%%PDF-1.7\n%%\xe2\xe3\xcf\xd3\n1 0 obj\n' > head.pdf
printf '{\\rtf1\\ansi\\deff0 {\\fonttbl}hello}' > head.rtf
{ printf 'L\0\0\0\x01\x14\x02\0\0\0\0\0\xc0\0\0\0\0\0\0F'; head -c 56 /dev/zero; } > head.lnk
printf '(defun c:hello ()\r\n  (setq a 1)\r\n  (setvar "cmdecho" 0))\r\n' > menu.lsp
