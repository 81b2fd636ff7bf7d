// The precompiled Qt Core headers (see the top CMakeLists.txt) are made with this file.
