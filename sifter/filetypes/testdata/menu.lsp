(defun c:hello ()
  (setq a 1)
  (setvar "cmdecho" 0))
