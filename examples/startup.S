# Reset entry, the core-timer wait and small helpers that the compiler would not write itself.
        .set    noreorder
        .set    mips32r2

        .section .text.reset,"ax",@progbits
        .globl  _reset
        .ent    _reset
_reset:
        di
        ehb
        la      $sp, _stack_top
        la      $gp, _gp
        la      $t0, _bss_start
        la      $t1, _bss_end
        beq     $t0, $t1, 2f
        nop
1:      sw      $zero, 0($t0)
        addiu   $t0, $t0, 4
        bnel    $t0, $t1, 1b            # the delay slot runs only when the loop goes on
        sw      $zero, -4($t0)
2:      bal     clearCounters
        nop
        jal     main
        nop
        bltzal  $v0, fault              # main never returns; if it did, a negative result is a fault
        nop
3:      wait
        j       3b
        nop
        .end    _reset

        .text
        .globl  waitTicks
        .ent    waitTicks
# Waits until the core timer has counted $a0 ticks.
waitTicks:
        mfc0    $t0, $9
1:      mfc0    $t1, $9
        subu    $t1, $t1, $t0
        sltu    $t2, $t1, $a0
        bnel    $t2, $zero, 1b
        nop
        jr      $ra
        nop
        .end    waitTicks

        .globl  sign
        .ent    sign
# -1, 0 or 1 as $a0 is negative, zero or positive.
sign:
        bltz    $a0, 1f
        li      $v0, -1
        blez    $a0, 1f
        move    $v0, $zero
        bgtz    $a0, 1f
        li      $v0, 1
1:      jr      $ra
        nop
        .end    sign

        .globl  clearCounters
        .ent    clearCounters
# Zeroes the counters, then checks them as a debugger would: a value left over is a fault.
clearCounters:
        la      $t0, symbolsSent
        sw      $zero, 0($t0)
        la      $t1, charactersSent
        sh      $zero, 0($t1)
        la      $t2, lastCharacter
        sb      $zero, 0($t2)
        lw      $t3, 0($t0)
        lhu     $t4, 0($t1)
        lbu     $t5, 0($t2)
        or      $t3, $t3, $t4
        or      $t3, $t3, $t5
        beql    $t3, $zero, 1f
        nop
        bgezal  $zero, fault
        nop
1:      blezl   $t3, 2f
        nop
        bgtzl   $t3, fault
        nop
2:      bgez    $t3, 3f
        nop
        j       fault
        nop
3:      jr      $ra
        nop
        .end    clearCounters

        .globl  fault
        .ent    fault
# Lights the LED for good and stops.
fault:
        li      $t0, 1
        lui     $t1, 0xBF88
        sw      $t0, 0x6038($t1)
1:      b       1b
        nop
        .end    fault
