// Rules for AutoLISP sources (.lsp, .mnl), matched in 10 KiB windows.

rule ACAD_StartupFile_Writer
{
    meta:
        description = "AutoLISP that writes or copies itself into the files AutoCAD loads at every start (acad.lsp, acaddoc.lsp, acad.mnl, acad.fas)"
        wbgstatus = 2
        virusname = "ACAD_Worm_StartupWriter"
        action = 1
    strings:
        $open_startup = /\(\s*open\s[^\n]{0,200}acad(doc)?\.(lsp|fas|mnl)/ nocase
        $write_line = "(write-line" nocase
        $princ_file = /\(\s*princ\s+[^)]{0,200}\s[a-z_][a-z0-9_-]*\s*\)/ nocase
        $copy_startup = /vl-file-copy\s[^\n]{0,200}acad(doc)?\.(lsp|fas|mnl)/ nocase
        $findfile_startup = /findfile\s+"acad(doc)?\.(lsp|fas|mnl)"/ nocase
    condition:
        $copy_startup or ($open_startup and ($write_line or $princ_file)) or
        ($findfile_startup and $open_startup)
}
