// libmex.dll and libmx.dll hold no code of their own: their .def files
// forward every export to vekhost.dll, where the host's state lives.
