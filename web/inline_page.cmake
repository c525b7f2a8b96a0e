# Writes the page as one file: page.html with its style sheet and both
# scripts (the Emscripten module, its WebAssembly already inlined as base64,
# and the page's own) put inside it in place of the tags that load them.
#
# cmake -DPAGE=page.html -DCSS=page.css -DMODULE=d88page_single.js
#       -DSCRIPT=page.js -DOUTPUT=d88view.html -P inline_page.cmake

foreach(input PAGE CSS MODULE SCRIPT OUTPUT)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "inline_page.cmake: ${input} is not set")
  endif()
endforeach()

file(READ ${PAGE} page)
file(READ ${CSS} css)
file(READ ${MODULE} module)
file(READ ${SCRIPT} script)

# A script or style holding its own end tag would end the element early.
foreach(part module script)
  string(FIND "${${part}}" "</script" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "inline_page.cmake: the ${part} holds </script at ${at}")
  endif()
endforeach()
string(FIND "${css}" "</style" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "inline_page.cmake: the style sheet holds </style at ${at}")
endif()

# replace(TAG TEXT): TAG must stand in the page exactly once. A function,
# not a macro: a macro would expand the ${...} of the scripts' own text.
function(replace tag text)
  string(FIND "${page}" "${tag}" first)
  string(FIND "${page}" "${tag}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "inline_page.cmake: ${PAGE} must hold '${tag}' exactly once")
  endif()
  string(REPLACE "${tag}" "${text}" page "${page}")
  set(page "${page}" PARENT_SCOPE)
endfunction()

replace("<link rel=\"stylesheet\" href=\"page.css\">" "<style>\n${css}</style>")
replace("<script id=\"d88-module\" src=\"d88page.js\"></script>"
        "<script id=\"d88-module\">\n${module}</script>")
replace("<script src=\"page.js\"></script>" "<script>\n${script}</script>")

file(WRITE ${OUTPUT} "${page}")
