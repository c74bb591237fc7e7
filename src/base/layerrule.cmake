# Checks one source of the base layer: no Gui, Widgets or OpenGL header and no header of the gui
# layer. Qt's include root is on the path through Qt6::Core, so <QtWidgets/...> would still
# compile. Run by the build for each base source whenever it changes, and touches STAMP when the
# file passes.
#   cmake -DSOURCE=<file> -DSTAMP=<file> -P layerrule.cmake
file(STRINGS "${SOURCE}" bad REGEX
    "^[ \t]*#[ \t]*include[ \t]*[<\"](Qt(Gui|Widgets|OpenGL|OpenGLWidgets)/|gui/|Q(Widget|Application|Painter|Image|Pixmap|OpenGL[A-Za-z]*|GuiApplication|Color)[>\"])")
if(bad)
    file(REMOVE "${STAMP}")
    message(FATAL_ERROR "${SOURCE} includes a Gui or widget header: ${bad}")
endif()
file(TOUCH "${STAMP}")
