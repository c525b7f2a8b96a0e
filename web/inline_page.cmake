# Writes the page as one file: page.html with its style sheet and every
# script (the Emscripten module, its WebAssembly already inlined as base64,
# and the page's own, each its own <script>) put inside it in place of the
# tags that load them.
#
# cmake -DPAGE=page.html -DCSS=page.css -DMODULE=d88page_single.js
#       -DSCRIPT_DIR=web -DSCRIPTS=page_common.js,...,page.js
#       -DOUTPUT=d88view.html -P inline_page.cmake

foreach(input PAGE CSS MODULE SCRIPT_DIR SCRIPTS OUTPUT)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "inline_page.cmake: ${input} is not set")
  endif()
endforeach()

file(READ ${PAGE} page)
file(READ ${CSS} css)
file(READ ${MODULE} module)

# A script or style holding its own end tag would end the element early.
function(check_script what text)
  string(FIND "${text}" "</script" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "inline_page.cmake: ${what} holds </script at ${at}")
  endif()
endfunction()
check_script("the module" "${module}")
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
string(REPLACE "," ";" SCRIPTS "${SCRIPTS}")
foreach(name ${SCRIPTS})
  file(READ ${SCRIPT_DIR}/${name} script)
  check_script(${name} "${script}")
  replace("<script src=\"${name}\"></script>" "<script>\n${script}</script>")
endforeach()
# A script the page loads that the list leaves out would be missing from
# the one file, which loads nothing else.
string(FIND "${page}" "<script src=" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "inline_page.cmake: ${PAGE} loads a script that SCRIPTS does not name")
endif()

file(WRITE ${OUTPUT} "${page}")
