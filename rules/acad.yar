// Rules for AutoLISP sources (.lsp, .mnl), matched in 10 KiB windows.
//
// Only plain texts: each is found in one pass over the window, at the cost
// of one look per byte and a short compare where its first bytes appear,
// so a window costs the same whatever it holds. (A pattern with a gap such
// as [^\n]{0,200} is tried over its whole gap at every place its first word
// appears: a file of nothing but that word costs seconds per megabyte; and
// six names that share their first bytes are six compares there.)
// What only such patterns could say, the engine reads from the window in
// one pass and tells the rules in external variables. A blank there is a
// space, tab, line end, vertical tab or form feed; a startup file's name is
// acad or acaddoc, ".", and lsp, fas or mnl, in any case; a form is "(",
// blanks and comments (";|" to "|;", ";" to the line end) or none, and a
// name. As AutoLISP reads them, the names open, vl-file-copy, findfile and
// princ end at a blank, a quote, ";" or "(" ((open"acad.lsp""w")), and
// blanks and comments may stand before the first argument:
//   lisp_names_startup   a startup file's name that ends a string;
//   lisp_opens_startup   an open form with a startup file's name after it,
//                        at most 200 bytes on, in the line where open or a
//                        blank or comment before its argument ends;
//   lisp_copies_startup  the same after vl-file-copy;
//   lisp_finds_startup   findfile, blanks and comments, and a string that
//                        is a startup file's name;
//   lisp_opens_file      any open form;
//   lisp_writes          a write-line form, or a princ form that does not
//                        end at its name ("(princ)" writes nothing).
// A file counts as written only when the window opens one to be written:
// for reading, open takes "r".

rule ACAD_StartupFile_Writer
{
    meta:
        description = "AutoLISP that writes or copies itself into the files AutoCAD loads at every start (acad.lsp, acaddoc.lsp, acad.mnl, acad.fas)"
        wbgstatus = 2
        virusname = "ACAD_Worm_StartupWriter"
        action = 1
    strings:
        // The modes that open a file to be written: write and append.
        $mode_write = "\"w\"" nocase
        $mode_append = "\"a\"" nocase
    condition:
        lisp_names_startup and
        (lisp_copies_startup or
         (lisp_opens_startup and any of ($mode_*) and lisp_writes) or
         (lisp_finds_startup and lisp_opens_file and any of ($mode_*)))
}
