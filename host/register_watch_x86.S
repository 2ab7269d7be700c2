/* sehost_watched_call (host/register_watch.h): calls a C function with the
 * arguments it is given, records the registers the C calling convention
 * makes the callee keep as they were at the call and as it returned them,
 * and returns to its own caller with that caller's registers whatever the
 * callee did with them. The record (struct sehost_register_area) is found
 * again after the call through sehost_register_area_now(), a thread's own,
 * since no register can be trusted then.
 *
 * The unwind information names the record through the callee-saved register
 * the call is made with (ebx, rbx, which holds the record's address there):
 * an exception that unwinds out of the callee restores that register first,
 * and the unwinder finds this frame's caller and its registers through it.
 *
 * Offsets: keep in step with struct sehost_register_area (static_asserts in
 * host/register_watch.cpp). */

#if defined(__i386__) || defined(__x86_64__)

#if defined(_WIN32) && defined(__i386__)
#define SYMBOL(name) _##name
#else
#define SYMBOL(name) name
#endif

#if defined(__ELF__)
#define FUNCTION(name) .globl name; .hidden name; .type name, @function; name:
#define END(name) .size name, . - name
#else
#define FUNCTION(name) .globl name; name:
#define END(name)
#endif

/* DWARF: DW_CFA_def_cfa_expression 0x0f, DW_CFA_expression 0x10,
 * DW_OP_breg3 (ebx, rbx) 0x73, DW_OP_deref 0x06, DW_OP_plus_uconst 0x23. */

    .text

#if defined(__i386__)
/* uint32_t sehost_watched_call(const void* fn, const uint32_t* words,
 *                              uint32_t count, struct sehost_register_area* area)
 * area: saved[5] at 0 (ebx esi edi ebp esp of the caller), at_call[5] at 20,
 * after[5] at 40, flags_after at 60. */
FUNCTION(SYMBOL(sehost_watched_call))
    .cfi_startproc
    movl 16(%esp), %eax
    movl %ebx, 0(%eax)
    movl %esi, 4(%eax)
    movl %edi, 8(%eax)
    movl %ebp, 12(%eax)
    movl %esp, 16(%eax)
    movl %eax, %ebx
    /* CFA = saved esp + 4; ebx, esi, edi, ebp at area + 0, 4, 8, 12 */
    .cfi_escape 0x0f, 0x05, 0x73, 0x10, 0x06, 0x23, 0x04
    .cfi_escape 0x10, 0x03, 0x02, 0x73, 0x00
    .cfi_escape 0x10, 0x06, 0x02, 0x73, 0x04
    .cfi_escape 0x10, 0x07, 0x02, 0x73, 0x08
    .cfi_escape 0x10, 0x05, 0x02, 0x73, 0x0c
    movl 4(%esp), %edx
    movl 8(%esp), %esi
    movl 12(%esp), %ecx
    leal 0(,%ecx,4), %eax
    movl %esp, %edi
    subl %eax, %edi
    andl $-16, %edi
    movl %edi, %esp
    cld
    rep movsl
    movl %ebx, 20(%ebx)
    movl %esi, 24(%ebx)
    movl %edi, 28(%ebx)
    movl %ebp, 32(%ebx)
    movl %esp, 36(%ebx)
    call *%edx
    pushfl
    popl %ecx
    movl %esp, %edx
    andl $-16, %esp
    subl $32, %esp
    movl %eax, 0(%esp)
    movl %ebx, 4(%esp)
    movl %esi, 8(%esp)
    movl %edi, 12(%esp)
    movl %ebp, 16(%esp)
    movl %edx, 20(%esp)
    movl %ecx, 24(%esp)
    cld
    call SYMBOL(sehost_register_area_now)
    movl 4(%esp), %ecx
    movl %ecx, 40(%eax)
    movl 8(%esp), %ecx
    movl %ecx, 44(%eax)
    movl 12(%esp), %ecx
    movl %ecx, 48(%eax)
    movl 16(%esp), %ecx
    movl %ecx, 52(%eax)
    movl 20(%esp), %ecx
    movl %ecx, 56(%eax)
    movl 24(%esp), %ecx
    movl %ecx, 60(%eax)
    movl 0(%esp), %edx
    movl 0(%eax), %ebx
    movl 4(%eax), %esi
    movl 8(%eax), %edi
    movl 12(%eax), %ebp
    movl 16(%eax), %esp
    movl %edx, %eax
    ret
    .cfi_endproc
END(SYMBOL(sehost_watched_call))

#else /* __x86_64__, the System V convention */
/* uint64_t sehost_watched_call(const void* fn, const uint64_t* words,
 *                              uint64_t count, struct sehost_register_area* area)
 * Six words go into rdi, rsi, rdx, rcx, r8, r9 (count is not read: the
 * caller always passes six), float_bits into xmm0.
 * area: saved[7] at 0 (rbx rbp r12 r13 r14 r15 rsp of the caller),
 * at_call[7] at 56, after[7] at 112, flags_after at 168, float_bits at 176. */
FUNCTION(SYMBOL(sehost_watched_call))
    .cfi_startproc
    movq %rbx, 0(%rcx)
    movq %rbp, 8(%rcx)
    movq %r12, 16(%rcx)
    movq %r13, 24(%rcx)
    movq %r14, 32(%rcx)
    movq %r15, 40(%rcx)
    movq %rsp, 48(%rcx)
    movq %rcx, %rbx
    /* CFA = saved rsp + 8; rbx rbp r12..r15 at area + 0, 8, ..., 40 */
    .cfi_escape 0x0f, 0x05, 0x73, 0x30, 0x06, 0x23, 0x08
    .cfi_escape 0x10, 0x03, 0x02, 0x73, 0x00
    .cfi_escape 0x10, 0x06, 0x02, 0x73, 0x08
    .cfi_escape 0x10, 0x0c, 0x02, 0x73, 0x10
    .cfi_escape 0x10, 0x0d, 0x02, 0x73, 0x18
    .cfi_escape 0x10, 0x0e, 0x02, 0x73, 0x20
    .cfi_escape 0x10, 0x0f, 0x02, 0x73, 0x28
    movq %rdi, %r10
    movq 40(%rsi), %r9
    movq 32(%rsi), %r8
    movq 24(%rsi), %rcx
    movq 16(%rsi), %rdx
    movq 0(%rsi), %rdi
    movq 8(%rsi), %rsi
    movd 176(%rbx), %xmm0
    andq $-16, %rsp
    movq %rbx, 56(%rbx)
    movq %rbp, 64(%rbx)
    movq %r12, 72(%rbx)
    movq %r13, 80(%rbx)
    movq %r14, 88(%rbx)
    movq %r15, 96(%rbx)
    movq %rsp, 104(%rbx)
    cld
    call *%r10
    pushfq
    popq %rcx
    movq %rsp, %rdx
    andq $-16, %rsp
    subq $80, %rsp
    movq %rax, 0(%rsp)
    movq %rbx, 8(%rsp)
    movq %rbp, 16(%rsp)
    movq %r12, 24(%rsp)
    movq %r13, 32(%rsp)
    movq %r14, 40(%rsp)
    movq %r15, 48(%rsp)
    movq %rdx, 56(%rsp)
    movq %rcx, 64(%rsp)
    cld
    call SYMBOL(sehost_register_area_now)
    movq 8(%rsp), %rcx
    movq %rcx, 112(%rax)
    movq 16(%rsp), %rcx
    movq %rcx, 120(%rax)
    movq 24(%rsp), %rcx
    movq %rcx, 128(%rax)
    movq 32(%rsp), %rcx
    movq %rcx, 136(%rax)
    movq 40(%rsp), %rcx
    movq %rcx, 144(%rax)
    movq 48(%rsp), %rcx
    movq %rcx, 152(%rax)
    movq 56(%rsp), %rcx
    movq %rcx, 160(%rax)
    movq 64(%rsp), %rcx
    movq %rcx, 168(%rax)
    movq 0(%rsp), %rdx
    movq 0(%rax), %rbx
    movq 8(%rax), %rbp
    movq 16(%rax), %r12
    movq 24(%rax), %r13
    movq 32(%rax), %r14
    movq 40(%rax), %r15
    movq 48(%rax), %rsp
    movq %rdx, %rax
    ret
    .cfi_endproc
END(SYMBOL(sehost_watched_call))
#endif

#endif /* x86 */

#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits
#endif
