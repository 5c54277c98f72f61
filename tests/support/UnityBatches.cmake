# Unity batches of a test program: several *Test.cpp files compiled as one translation unit, which saves the
# repeated work of the headers and templates they share.
#
# Files that are one translation unit must not share a name at file scope: two helpers of one name are a
# redefinition, or worse, a quiet overload that a later file calls instead of its own. So a file joins the
# first batch (in name order, at most `size` files) that has none of its names:
#   - every name defined at the left margin (clang-format keeps namespace contents there): types, aliases,
#     functions, variables and constants, in anonymous namespaces or not;
#   - its `using namespace` lines: only files with the same ones share a batch, so no file sees names that a
#     using-directive of another file brought in.
# A file that defines a macro compiles alone (a macro would reach the files after it), and so does a file set
# SKIP_UNITY_BUILD_INCLUSION. A clash that the look at the margin does not see (a definition laid out
# otherwise) is a redefinition or an ambiguous call: the build fails and names both places; such a file can
# be set SKIP_UNITY_BUILD_INCLUSION ON.

# The names a source defines at file scope, and its using-directives as one key.
function(kavro_unity_file_names source out_names out_key)
  file(STRINGS "${source}" lines REGEX "^[A-Za-z_#]")
  set(names "")
  set(key "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^#[ ]*define[ ]+([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names "#define")
    elseif(line MATCHES "^#")
    elseif(line MATCHES "^using[ ]+namespace[ ]+([A-Za-z_][A-Za-z0-9_:]*)")
      list(APPEND key "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^using[ ]+([A-Za-z_][A-Za-z0-9_]*)[ ]*=")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^(namespace|using|template|typedef|extern|static_assert|TEST|TYPED_TEST|INSTANTIATE_|REGISTER_|MATCHER|ACTION|GTEST_|return)")
    elseif(line MATCHES "^(struct|class|union|enum[ ]+class|enum[ ]+struct|enum)[ ]+([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names "${CMAKE_MATCH_2}")
    elseif(line MATCHES "^([^=({[]*[^A-Za-z0-9_=({[])?([A-Za-z_][A-Za-z0-9_]*)[ ]*[=({[]")
      # The last name before the first of = ( { [ : the function, variable or constant defined.
      set(name "${CMAKE_MATCH_2}")
      if(NOT name MATCHES "^(PrintTo|operator|const|constexpr|static|inline)$")
        list(APPEND names "${name}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT key)
  string(REPLACE ";" "," key "${key}")
  set(${out_names} "${names}" PARENT_SCOPE)
  set(${out_key} "u:${key}" PARENT_SCOPE)
endfunction()

# Puts the target's *Test.cpp sources into unity groups of at most `size` files.
function(kavro_unity_batches target size)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  list(FILTER sources INCLUDE REGEX "Test\\.cpp$")
  list(SORT sources)
  set(batches 0)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}")
    get_source_file_property(skip "${source}" SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      continue()
    endif()
    kavro_unity_file_names("${source}" names key)
    set(chosen "")
    if(NOT "#define" IN_LIST names)
      set(index 0)
      while(index LESS batches)
        list(LENGTH batch_${index}_files count)
        if(count LESS size AND batch_${index}_key STREQUAL key AND NOT batch_${index}_alone)
          set(free TRUE)
          foreach(name IN LISTS names)
            if(name IN_LIST batch_${index}_names)
              set(free FALSE)
              break()
            endif()
          endforeach()
          if(free)
            set(chosen ${index})
            break()
          endif()
        endif()
        math(EXPR index "${index} + 1")
      endwhile()
    endif()
    if(chosen STREQUAL "")
      set(chosen ${batches})
      math(EXPR batches "${batches} + 1")
      set(batch_${chosen}_key "${key}")
      set(batch_${chosen}_alone FALSE)
      if("#define" IN_LIST names)
        set(batch_${chosen}_alone TRUE)
      endif()
    endif()
    list(APPEND batch_${chosen}_files "${source}")
    list(APPEND batch_${chosen}_names ${names})
    set_source_files_properties("${source}" PROPERTIES UNITY_GROUP "${target}_${chosen}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
