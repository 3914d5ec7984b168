# wish tk_entry_target.tcl OUT_FILE TEXT SELECTION_START SELECTION_LENGTH
# A Tk window with one entry holding TEXT with that range selected. Once the entry has the
# focus in a mapped window it writes OUT_FILE.ready; each change of its text is written to
# OUT_FILE as UTF-8.
if {$argc != 4} { exit 2 }
lassign $argv out text start length

proc writeAtomically {path data} {
  set part "$path.part"
  set channel [open $part w]
  fconfigure $channel -translation lf -encoding utf-8
  puts -nonewline $channel $data
  close $channel
  file rename -force $part $path
}

wm title . "Tk field"
set ::value $text
entry .field -textvariable ::value -width 60
pack .field -fill x
# Written once the change has settled: a replaced selection is a delete and an insert.
trace add variable ::value write {apply {{args} {
  after cancel save
  after idle save
}}}
proc save {} { writeAtomically $::out $::value }

proc ready {} {
  if {![winfo ismapped .] || [focus] ne ".field"} {
    focus -force .field
    after 20 ready
    return
  }
  .field selection range $::start [expr {$::start + $::length}]
  .field icursor [expr {$::start + $::length}]
  writeAtomically "$::out.ready" ready
}
after 20 ready
