# Thin front of CMake. `make run` installs what the native leg needs, builds
# the module and sem-host alone and shows the module as a host sees it;
# `make test` installs every leg's toolchain and checks and tests every leg.
# scripts/install-deps.sh does the installing: as root it installs what is
# missing (nothing at all when everything is there); as another user it
# prints the command to run as root. `make test` then goes on with the legs
# that can run (REQUIRE_ALL_LEGS=1 makes a skipped one an error).
.PHONY: run test native linux-i386 win32 clean

# The checks that scripts/test-all.sh runs after a leg.
CHECKS_native := fuzz
CHECKS_linux-i386 := valgrind
GOING_ON := echo "make: going on with the legs and checks whose packages are installed"

# The build's own lines are shown only when it fails.
QUIET = scripts/quiet.sh

run:
	@scripts/install-deps.sh native
	@$(QUIET) "configuring the native leg" cmake --preset native
	@$(QUIET) "building the module and sem-host" cmake --build --preset native --target polar_sem sem-host
	@echo "+ build/native/sem-host info build/native/Quorvel_GUI-Amb.sem"
	@build/native/sem-host info build/native/Quorvel_GUI-Amb.sem
	@echo "+ build/native/sem-host run build/native/Quorvel_GUI-Amb.sem --set X=3 --set Y=4"
	@build/native/sem-host run build/native/Quorvel_GUI-Amb.sem --set X=3 --set Y=4

test:
	scripts/install-deps.sh all || $(GOING_ON)
	scripts/test-all.sh

native linux-i386 win32:
	scripts/install-deps.sh $@ $(CHECKS_$@) || $(GOING_ON)
	scripts/test-all.sh $@

clean:
	rm -rf build
