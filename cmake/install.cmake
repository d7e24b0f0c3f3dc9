# cmake --install: the programs and tools into bin, the data files the programs read into
# share/vgafx (where an installed program looks for them), and a man page for each program and
# tool, made from its --help by help2man.
include(GNUInstallDirs)

set(vgafx_programs audiodrom polarix fizzan3 gyrolux radplay)
set(vgafx_tools compile_tune decompile_tune oplrender)
install(TARGETS ${vgafx_programs} ${vgafx_tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/tinies.raw ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/LCD.Fnt
              ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/melody.rad
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vgafx)

# What each man page's NAME line says.
set(vgafx_man_audiodrom "pictures of the sound on the Sound Blaster's line-in, with FM music")
set(vgafx_man_polarix "patterns on polar coordinates under a cycling palette")
set(vgafx_man_fizzan3 "seventeen sparks over a rotating fire palette")
set(vgafx_man_gyrolux "three coordinate systems turning over a colour wheel")
set(vgafx_man_radplay "play RAD version 1 tunes on the FM chip, on a screen of the tune")
set(vgafx_man_compile_tune "compile tune text into a RAD version 1 tune")
set(vgafx_man_decompile_tune "write the tune text of a RAD version 1 tune")
set(vgafx_man_oplrender "render an FM chip register stream to a WAV file")

find_program(HELP2MAN help2man)
if(NOT HELP2MAN)
    message(WARNING "help2man not found (tools/setup.sh installs it): no man pages")
    return()
endif()
set(man_pages)
foreach(program IN LISTS vgafx_programs vgafx_tools)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${CMAKE_COMMAND} -E env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
                ${HELP2MAN} --no-info --section=1 --name=${vgafx_man_${program}}
                --output=${page} $<TARGET_FILE:${program}>
        DEPENDS ${program}
        COMMENT "Writing the man page of ${program}"
        VERBATIM)
    list(APPEND man_pages ${page})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
