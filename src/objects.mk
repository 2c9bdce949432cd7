# The library's objects, one per source file in the subfolders: read by
# Makevars (written by ./configure from Makevars.in) and by Makevars.win,
# whose OBJECTS line must stand in them for R to use it.
QUORVANE_OBJECTS = binding/entry_points.o binding/threaded_entry_points.o \
                   binding/registration.o \
                   exact/model_routines.o exact/driver.o \
                   exact/touchdown_catalogue.o \
                   stable/stable_closure.o \
                   unstable/unstable_closure.o \
                   threads/lanes.o threads/lanes_avx2.o
