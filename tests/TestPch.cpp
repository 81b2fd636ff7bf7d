// The precompiled headers every test reuses are made with this file.
