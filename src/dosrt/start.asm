; The start of a DOS program of the small model: code in one segment of its own,
; data, heap and stack in another (DS = ES = SS), as the linker script lays them out.
; DOS hands over with DS = ES = the PSP and SS:SP as the .EXE header asks; everything
; here runs in real mode, and the C++ code it calls uses the 32-bit registers, which a
; processor before the 386 does not have: that is checked first.

BITS 16
CPU 386

extern dos_start                ; extern "C" int dos_start() (runtime.cpp)
extern __bss_start, __bss_end   ; offsets in the data segment

global _start
global dos_psp_segment, dos_data_segment
global dos_int21, dos_int2f, dos_far_call
global dos_copy_from_far, dos_copy_to_far
global dos_install_stop_handlers, dos_break_count, dos_exit, dos_exec

section .startup progbits alloc exec

_start:
        push cs
        pop ds
        ; An 8086 or 80186 keeps the top four bits of FLAGS set, a 286 in real mode
        ; keeps them clear; from the 386 on they follow what is written.
        pushf
        pop ax
        mov cx, ax
        and ax, 0x0FFF
        push ax
        popf
        pushf
        pop ax
        and ax, 0xF000
        cmp ax, 0xF000
        je too_old
        or cx, 0xF000
        push cx
        popf
        pushf
        pop ax
        test ax, 0xF000
        jz too_old
        push cx
        popf

        ; The program's memory block is cut to the data segment's end: the .EXE header
        ; asks for no more, but a loader may give a program all there is, and a child
        ; program that it starts must find memory to load into.
        mov dx, es                      ; the PSP
        mov bx, ss
        sub bx, dx
        add bx, 0x1000
        mov ah, 0x4A
        int 0x21
        mov bx, dx
        mov ax, ss
        mov ds, ax
        mov es, ax
        movzx esp, sp                   ; the C++ code addresses the stack through ESP
        xor ebp, ebp
        cld
        mov di, __bss_start
        mov cx, __bss_end
        sub cx, di
        xor al, al
        rep stosb
        mov [dos_psp_segment], bx
        mov [dos_data_segment], ds
        call dword dos_start
dos_exit:                               ; extern "C" [[noreturn]] void dos_exit(int)
        mov ah, 0x4C
        int 0x21

too_old:
        mov dx, too_old_text
        mov ah, 0x09
        int 0x21
        mov ax, 0x4C01
        int 0x21

too_old_text: db "veldrix: needs an 80386 processor or later", 13, 10, "$"

; The registers of a DOS call, as struct DosRegisters of dos_calls.h has them.
struc regs
        .eax:   resd 1
        .ebx:   resd 1
        .ecx:   resd 1
        .edx:   resd 1
        .esi:   resd 1
        .edi:   resd 1
        .ds:    resw 1
        .es:    resw 1
        .flags: resw 1
endstruc

; Loads the registers from the structure at EAX (DS and ES zero: the data segment),
; raises the interrupt or calls the far address at EDX, and stores them back with the
; flags. Every 32-bit register is saved around it, since drivers and TSRs in the call
; chain may change the high halves that DOS itself leaves alone.
%macro call_through 1
        pushad
        push ds
        push es
        push ax                         ; the structure's offset
        mov bp, ax
        mov ax, [bp + regs.es]
        test ax, ax
        jnz %%es_set
        mov ax, ds
%%es_set:
        mov es, ax
        mov ax, [bp + regs.ds]
        test ax, ax
        jnz %%ds_set
        mov ax, ds
%%ds_set:
        push ax                         ; DS for the call, loaded last
        mov eax, [bp + regs.eax]
        mov ebx, [bp + regs.ebx]
        mov ecx, [bp + regs.ecx]
        mov edx, [bp + regs.edx]
        mov esi, [bp + regs.esi]
        mov edi, [bp + regs.edi]
        pop ds
        %1
        pushf
        push ds
        push bp
        mov bp, sp                      ; BP, DS and flags as returned, the offset
        push ss                         ; our data segment: SS stays ours throughout
        pop ds
        mov bp, [bp + 6]
        mov [bp + regs.eax], eax
        mov [bp + regs.ebx], ebx
        mov [bp + regs.ecx], ecx
        mov [bp + regs.edx], edx
        mov [bp + regs.esi], esi
        mov [bp + regs.edi], edi
        mov [bp + regs.es], es
        pop ax
        pop word [bp + regs.ds]
        pop word [bp + regs.flags]
        pop ax
        pop es
        pop ds
        popad
        o32 ret
%endmacro

section .text.dos_int21 progbits alloc exec
dos_int21:                              ; extern "C" void dos_int21(DosRegisters*)
        call_through {int 0x21}

section .text.dos_int2f progbits alloc exec
dos_int2f:                              ; extern "C" void dos_int2f(DosRegisters*)
        call_through {int 0x2F}

section .text.dos_far_call progbits alloc exec
; extern "C" void dos_far_call(DosRegisters*, std::uint32_t segment_offset), for the
; XMS driver's entry point.
dos_far_call:
        mov [cs:far_target], edx
        call_through {call far [cs:far_target]}
far_target: dd 0

section .text.dos_copy_from_far progbits alloc exec
; extern "C" void dos_copy_from_far(void* to, std::uint32_t segment_offset,
;                                   std::uint32_t count)
dos_copy_from_far:
        push esi
        push edi
        push ds
        mov di, ax
        mov si, dx
        shr edx, 16
        mov ds, dx
        rep movsb
        pop ds
        pop edi
        pop esi
        o32 ret

section .text.dos_copy_to_far progbits alloc exec
; extern "C" void dos_copy_to_far(std::uint32_t segment_offset, const void* from,
;                                 std::uint32_t count)
dos_copy_to_far:
        push esi
        push edi
        push es
        mov di, ax
        shr eax, 16
        mov es, ax
        mov si, dx
        rep movsb
        pop es
        pop edi
        pop esi
        o32 ret

section .text.dos_exec progbits alloc exec
; extern "C" std::uint32_t dos_exec(const char* program, const void* parameters):
; int 21h 4B00h, which loads and runs the program and returns when it ends. DOS 2 loses
; SS:SP in it and later versions may change any register but CS:IP, so all of them go
; on our stack and the stack's own place into the code segment, the one thing DOS
; hands back intact. The result: AX in the low half, the carry flag in bit 16.
dos_exec:
        pushad
        push ds
        push es
        push fs
        push gs
        mov [cs:exec_stack], esp
        mov [cs:exec_stack + 4], ss
        mov bx, dx                      ; ES:BX the parameter block, DS:DX the path
        mov dx, ax
        mov ax, ss
        mov ds, ax
        mov es, ax
        mov ax, 0x4B00
        int 0x21
        mov [cs:exec_result], ax
        setc al
        movzx ax, al
        mov [cs:exec_result + 2], ax
        lss esp, [cs:exec_stack]
        cld
        sti
        pop gs
        pop fs
        pop es
        pop ds
        popad
        mov eax, [cs:exec_result]
        o32 ret
exec_stack: dd 0
        dw 0
exec_result: dd 0

section .text.dos_install_stop_handlers progbits alloc exec
; extern "C" void dos_install_stop_handlers(): Ctrl-C and Ctrl-Break (int 23h) are
; counted and the program goes on, for the run to stop where it may; a critical error
; (int 24h) fails the call that met it, which then returns its error, instead of
; DOS's prompt. DOS puts back both vectors from the PSP when the program ends.
dos_install_stop_handlers:
        push ds
        push cs
        pop ds
        mov dx, on_break
        mov ax, 0x2523
        int 0x21
        mov dx, on_critical_error
        mov ax, 0x2524
        int 0x21
        pop ds
        o32 ret

on_break:
        inc word [cs:break_count]
        iret
on_critical_error:
        mov al, 3                       ; fail the call (DOS 3.0 and later)
        iret
break_count: dw 0

section .text.dos_break_count progbits alloc exec
dos_break_count:                        ; extern "C" unsigned dos_break_count()
        movzx eax, word [cs:break_count]
        o32 ret

section .bss
dos_psp_segment: resw 1
dos_data_segment: resw 1
