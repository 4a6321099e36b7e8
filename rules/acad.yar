// Rules for AutoLISP sources (.lsp, .mnl), matched in 10 KiB windows.
//
// Only plain texts: each is found in one pass over the window, at the cost
// of one look per byte and a short compare where its first bytes appear,
// so a window costs the same whatever it holds. (A pattern with a gap such
// as [^\n]{0,200} is tried over its whole gap at every place its first word
// appears: a file of nothing but that word costs seconds per megabyte; and
// six names that share their first bytes are six compares there; and no
// plain text finds a name or a mode written with a string's escapes.)
// What only such patterns could say, the engine reads from the window in
// one pass and tells the rules in external variables. A blank there is a
// space, tab, line end, vertical tab or form feed; a startup file's name is
// acad or acaddoc, ".", and lsp, fas or mnl, in any case; a form is "(",
// blanks and comments (";|" to "|;", ";" to the line end) or none, and a
// name. As AutoLISP reads them, the names open, vl-file-copy, findfile and
// princ end at a blank, a quote, ";" or "(" ((open"acad.lsp""w")), and
// blanks and comments may stand before the first argument. Names and
// modes are read as AutoLISP reads a string's escapes (\nnn in octal, \n,
// \r, \t, \e, and a backslash before any other byte for that byte), so
// "acad\056lsp" is acad.lsp and "\167" is "w":
//   lisp_names_startup   a startup file's name that ends a string;
//   lisp_opens_startup   an open form with a startup file's name after it,
//                        at most 200 bytes on, in the line where open or a
//                        blank or comment before its argument ends, or on
//                        any line of that argument (a string or a form) but
//                        in its comments;
//   lisp_copies_startup  the same after vl-file-copy, and in a form, the
//                        same after its first argument for its second (the
//                        target after the source, on a line of its own);
//   lisp_finds_startup   findfile, blanks and comments, and a string that
//                        is a startup file's name;
//   lisp_opens_file      any open form;
//   lisp_writes          a write-line or write-char form, or a princ or
//                        prin1 form that does not end at its name
//                        ("(princ)" writes nothing);
//   lisp_names_write_mode  a string "w" or "a", in any case: the modes
//                        that open a file to be written or appended to.
// The engine also reads the window's forms as AutoLISP reads them, with
// what a string, a strcat of values, or a variable that an earlier setq in
// the window set, stands for ((setq p "acaddoc.lsp") (open p "w")):
//   lisp_opens_startup_to_write  an open form of a startup file's name in
//                        the mode "w" or "a";
//   lisp_copies_to_startup  a copy to a startup file's name: vl-file-copy's
//                        target, FileSystemObject's CopyFile target through
//                        vlax-invoke-method or vlax-invoke, or a startapp
//                        whose arguments say copy and name one.
// A file counts as written only when the window opens one to be written:
// for reading, open takes "r".

rule ACAD_StartupFile_Writer
{
    meta:
        description = "AutoLISP that writes or copies itself into the files AutoCAD loads at every start (acad.lsp, acaddoc.lsp, acad.mnl, acad.fas)"
        wbgstatus = 2
        virusname = "ACAD_Worm_StartupWriter"
        action = 1
    condition:
        (lisp_names_startup and
         (lisp_copies_startup or
          (lisp_opens_startup and lisp_names_write_mode and lisp_writes) or
          (lisp_finds_startup and lisp_opens_file and lisp_names_write_mode))) or
        lisp_copies_to_startup or
        (lisp_opens_startup_to_write and lisp_writes)
}
