# wish busy_tk_target.tcl [-name INSTANCE] OUT_FILE SECONDS
# (-name gives the window that instance and its capitalised class: Busy_tk_target.tcl
# without it.)
# A Tk text field whose paste is busy for SECONDS before it asks for the clipboard the way
# Tk's own paste does (clipboard get, which asks for STRING), as an application that is
# busy when Control+V comes. Each paste writes the field's text to OUT_FILE; once the field
# has the focus it writes OUT_FILE.ready, and as Control+V comes OUT_FILE.pressed.
lassign $argv out seconds
wm title . "Busy Tk field"
entry .e -width 60
pack .e -padx 20 -pady 20
proc save {} {
  set f [open $::out.part w]
  fconfigure $f -encoding utf-8
  puts -nonewline $f [.e get]
  close $f
  file rename -force $::out.part $::out
}
bind .e <Control-v> {
  set f [open $out.pressed w]
  close $f
  after [expr {int($seconds * 1000)}]
  .e insert insert [clipboard get]
  save
  break
}
bind .e <FocusIn> {
  if {![file exists $out.ready]} {
    set f [open $out.ready w]
    puts -nonewline $f ready
    close $f
  }
}
focus -force .e
