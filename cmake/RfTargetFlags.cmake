# rf_apply_target_flags(): gives every target of this project (not the third-party ones built
# beside it, such as GoogleTest's in the win32 tree) the build's warning flags, and the
# sanitizer flags of the tree (RF_SANITIZE, RF_FUZZ), on the target itself. Called once, after
# every target exists. The flags go first, so that a target's own -Wno-... still wins.
function(_rf_project_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${sub}" NORMALIZE ours)
    if(ours)
      _rf_project_targets(${sub} more)
      list(APPEND targets ${more})
    endif()
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(rf_apply_target_flags)
  set(compile -Wall -Wextra)
  if(RF_WERROR)
    list(APPEND compile -Werror)
  endif()
  set(link "")
  if(RF_FUZZ)
    list(APPEND compile -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    set(link -fsanitize=address,undefined)
  elseif(RF_SANITIZE)
    list(APPEND compile -fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    set(link -fsanitize=address,undefined)
  endif()
  _rf_project_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      # C and C++ only: windres takes no compiler warning flags.
      target_compile_options(${t} BEFORE PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:${compile}>)
      if(link AND NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY)$")
        target_link_options(${t} BEFORE PRIVATE ${link})
      endif()
    endif()
  endforeach()
endfunction()
