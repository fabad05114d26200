/* The five programs' code that a run does not reach unless something goes
   wrong or is set otherwise: the unwinder and the C++ runtime's exception
   and type-information parts, the Ethernet carrier and its frames, the
   tunnel's node memory, the diagnostics, and every function or part of
   one that the compiler knows to be cold (refusals of a setting).
   Gathered after the rest of the code, and after .fini too, which runs at
   exit, so that the 64 KiB the kernel maps around a run's first touches
   take as little of it as they can. INSERT keeps the linker's own script
   for everything else. */
SECTIONS
{
  .text.cold :
  {
    *libgcc_eh.a:*(.text .text.*)
    *libstdc++.a:eh_personality.o(.text .text.*)
    *libstdc++.a:eh_throw.o(.text .text.*)
    *libstdc++.a:eh_catch.o(.text .text.*)
    *libstdc++.a:eh_call.o(.text .text.*)
    *libstdc++.a:eh_ptr.o(.text .text.*)
    *libstdc++.a:eh_exception.o(.text .text.*)
    *libstdc++.a:eh_type.o(.text .text.*)
    *libstdc++.a:eh_terminate.o(.text .text.*)
    *libstdc++.a:eh_unex_handler.o(.text .text.*)
    *libstdc++.a:eh_globals.o(.text .text.*)
    *libstdc++.a:vterminate.o(.text .text.*)
    *libstdc++.a:cp-demangle.o(.text .text.*)
    *libstdc++.a:functexcept.o(.text .text.*)
    *libstdc++.a:cow-stdexcept.o(.text .text.*)
    *libstdc++.a:stdexcept.o(.text .text.*)
    *libstdc++.a:snprintf_lite.o(.text .text.*)
    *libstdc++.a:class_type_info.o(.text .text.*)
    *libstdc++.a:si_class_type_info.o(.text .text.*)
    *libstdc++.a:tinfo.o(.text .text.*)
    *libstdc++.a:bad_*.o(.text .text.*)
    *libstdc++.a:guard_error.o(.text .text.*)
    *libstdc++.a:cow-string-inst.o(.text .text.*)
    *libstdc++.a:random.o(.text .text.*)
    *ether_carrier.cpp.o(.text .text.*)
    *frame.cpp.o(.text .text.*)
    *node_memory.cpp.o(.text .text.*)
    *diag.cpp.o(.text .text.*)
    *terminate.cpp.o(.text .text.*)
    *(.text.unlikely .text.*_unlikely .text.unlikely.*)
  }
}
INSERT AFTER .fini;
