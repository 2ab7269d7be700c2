# Thin front of CMake. `make run` builds the native leg and shows the module
# as a host sees it; `make test` builds and tests every leg.
.PHONY: run test native linux-i386 win32 clean

run:
	cmake --preset native >/dev/null
	cmake --build --preset native
	build/native/sem-host info build/native/Quorvel_GUI-Amb.sem
	build/native/sem-host run build/native/Quorvel_GUI-Amb.sem --set X=3 --set Y=4

test:
	scripts/test-all.sh

native linux-i386 win32:
	scripts/test-all.sh $@

clean:
	rm -rf build
